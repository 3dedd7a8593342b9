/*
 * Builds the window of a connecting scene and forwards scene events to the shared bridge handler.
 * The connection is forwarded last, when the web-view controller is already the window's root.
 */
#include "App/SceneDelegate.h"

#include "bridge/BridgeViewController.h"
#include "bridge/SceneHandler.h"

void SceneDelegate::sceneWillConnect(const std::shared_ptr<platform::Scene>& scene,
                                     const std::shared_ptr<platform::SceneSession>& session,
                                     const platform::SceneConnectionOptions& options) {
  auto windowScene = std::dynamic_pointer_cast<platform::WindowScene>(scene);
  // Nothing is forwarded for such a scene either: the handler never hears of the connection.
  if (!windowScene) return;
  window = std::make_shared<platform::Window>(windowScene);
  window->setRootViewController(std::make_shared<bridge::BridgeViewController>());
  window->makeKeyAndVisible();
  // Kept after the window setup, so whatever the handler does with the connection options finds
  // the controller in place.
  bridge::SceneHandler::shared().sceneWillConnect(scene, session, options);
}

void SceneDelegate::sceneOpenURLContexts(const std::shared_ptr<platform::Scene>& scene,
                                         const std::vector<platform::OpenURLContext>& contexts) {
  bridge::SceneHandler::shared().sceneOpenURLContexts(scene, contexts);
}

void SceneDelegate::sceneContinueUserActivity(const std::shared_ptr<platform::Scene>& scene,
                                              const std::shared_ptr<platform::UserActivity>& activity) {
  bridge::SceneHandler::shared().sceneContinueUserActivity(scene, activity);
}
