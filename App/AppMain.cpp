/*
 * Registers a factory for each delegate class under its class name, then enters the platform's
 * main loop. Registration comes first because the loop is given AppDelegate only as a name.
 */
#include "App/AppMain.h"

#include <memory>

#include "App/AppDelegate.h"
#include "App/SceneDelegate.h"
#include "platform/Application.h"

namespace app {

void registerShellClasses() {
  platform::registerApplicationDelegateClass(AppDelegate::className(), [] { return std::make_shared<AppDelegate>(); });
  platform::registerSceneDelegateClass(SceneDelegate::className(), [] { return std::make_shared<SceneDelegate>(); });
}

int appMain(int argc, char** argv) {
  registerShellClasses();
  platform::applicationMain(argc, argv, nullptr, AppDelegate::className());
  return 0;
}

}  // namespace app
