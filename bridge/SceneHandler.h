// SceneHandler: the bridge's shared handler of scene events. The shell hands
// it each window scene's connection, opened URLs and continued user
// activities; it turns URLs into the current bridge's URL-open notifications
// and browsing activities into universal-link notifications. Main queue.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/Scene.h"

namespace bridge {

class SceneHandler {
 public:
  static SceneHandler& shared();

  void sceneWillConnect(const std::shared_ptr<platform::Scene>& scene,
                        const std::shared_ptr<platform::SceneSession>& session,
                        const platform::SceneConnectionOptions& options);
  void sceneOpenURLContexts(const std::shared_ptr<platform::Scene>& scene,
                            const std::vector<platform::OpenURLContext>& contexts);
  void sceneContinueUserActivity(const std::shared_ptr<platform::Scene>& scene,
                                 const std::shared_ptr<platform::UserActivity>& activity);

  // Tests watch the entries through this; it is called first in each entry
  // with the entry's name ("willConnect", "openURLContexts",
  // "continueUserActivity") and the scene.
  using Observer = std::function<void(const char* entry, const std::shared_ptr<platform::Scene>& scene)>;
  void setObserverForTesting(Observer observer) { observer_ = std::move(observer); }

 private:
  Observer observer_;
};

}  // namespace bridge
