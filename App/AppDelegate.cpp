/*
 * Answers the two questions asked of the delegate at startup, keeping no state between them:
 * launch succeeds whatever the options say.
 */
#include "App/AppDelegate.h"

#include "App/SceneDelegate.h"

bool AppDelegate::didFinishLaunching(platform::Application&, const platform::AnyDictionary&) { return true; }

platform::SceneConfiguration AppDelegate::configurationForConnecting(platform::Application&,
                                                                     const std::shared_ptr<platform::SceneSession>& session,
                                                                     const platform::SceneConnectionOptions&) {
  // The delegate goes by name, the same one registerShellClasses() registers a factory under.
  return platform::SceneConfiguration{"Default Configuration", session->role, SceneDelegate::className()};
}
