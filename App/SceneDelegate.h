// SceneDelegate: sets up each connecting window scene (window, web-view
// controller as its root, key and visible) and only then hands the
// connection to the bridge's scene handler; opened URLs and continued user
// activities go to the same handler unchanged. A scene that is not a window
// scene is ignored. Main queue.
#pragma once

#include <memory>

#include "platform/Scene.h"
#include "platform/Window.h"

class SceneDelegate : public platform::SceneDelegate {
 public:
  static constexpr const char* className() { return "SceneDelegate"; }

  // Set once, when a window scene connects; owned for the life of the scene.
  std::shared_ptr<platform::Window> window;

  void sceneWillConnect(const std::shared_ptr<platform::Scene>& scene,
                        const std::shared_ptr<platform::SceneSession>& session,
                        const platform::SceneConnectionOptions& options) override;
  void sceneOpenURLContexts(const std::shared_ptr<platform::Scene>& scene,
                            const std::vector<platform::OpenURLContext>& contexts) override;
  void sceneContinueUserActivity(const std::shared_ptr<platform::Scene>& scene,
                                 const std::shared_ptr<platform::UserActivity>& activity) override;
};
