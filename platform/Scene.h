// Scenes and their sessions, open-URL contexts and user activities.
//
// Main queue only. A Scene is one instance of the application's interface;
// a WindowScene is the kind that shows windows. The scene delegate (made from
// the class named in the session's configuration) hears the scene's
// connection, its opened URLs and its continued user activities.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AnyValue.h"
#include "platform/Geometry.h"
#include "platform/URL.h"

namespace platform {

class Scene;
class Window;

// The option keys that an opened URL's options dictionary uses.
inline constexpr const char* openURLOptionsSourceApplicationKey = "UIApplicationOpenURLOptionsSourceApplicationKey";
inline constexpr const char* openURLOptionsOpenInPlaceKey = "UIApplicationOpenURLOptionsOpenInPlaceKey";

struct OpenURLOptions {
  std::optional<std::string> sourceApplication;
  bool openInPlace = false;
  // The options as a dictionary keyed by the option key names: the source
  // application as a string (when there is one), open-in-place as a flag.
  AnyDictionary dictionary() const;
};

struct OpenURLContext {
  URL url;
  OpenURLOptions options;
};

inline constexpr const char* userActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

struct UserActivity {
  std::string activityType;
  std::optional<URL> webpageURL;
};

struct SceneConnectionOptions {
  std::vector<OpenURLContext> urlContexts;
  std::vector<std::shared_ptr<UserActivity>> userActivities;
};

inline constexpr const char* sceneSessionRoleApplication = "UIWindowSceneSessionRoleApplication";

struct SceneConfiguration {
  std::string name;
  std::string role;
  std::string delegateClassName;  // a class registered with registerSceneDelegateClass
};

struct SceneSession {
  std::string persistentIdentifier;
  std::string role = sceneSessionRoleApplication;
  std::optional<SceneConfiguration> configuration;
};

class SceneDelegate {
 public:
  virtual ~SceneDelegate() = default;
  virtual void sceneWillConnect(const std::shared_ptr<Scene>& scene, const std::shared_ptr<SceneSession>& session,
                                const SceneConnectionOptions& options) = 0;
  virtual void sceneOpenURLContexts(const std::shared_ptr<Scene>& scene, const std::vector<OpenURLContext>& contexts) = 0;
  virtual void sceneContinueUserActivity(const std::shared_ptr<Scene>& scene,
                                         const std::shared_ptr<UserActivity>& activity) = 0;
};

class Scene : public std::enable_shared_from_this<Scene> {
 public:
  explicit Scene(std::shared_ptr<SceneSession> session) : session_(std::move(session)) {}
  virtual ~Scene() = default;
  const std::shared_ptr<SceneSession>& session() const { return session_; }
  const std::shared_ptr<SceneDelegate>& delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<SceneDelegate> delegate) { delegate_ = std::move(delegate); }

 private:
  std::shared_ptr<SceneSession> session_;
  std::shared_ptr<SceneDelegate> delegate_;
};

class WindowScene : public Scene {
 public:
  WindowScene(std::shared_ptr<SceneSession> session, Rect screenBounds)
      : Scene(std::move(session)), screenBounds_(screenBounds) {}

  Rect screenBounds() const { return screenBounds_; }
  // The scene's screen takes a new size; every window follows.
  void setScreenSize(Size size);

  std::vector<std::shared_ptr<Window>> windows() const;
  std::shared_ptr<Window> keyWindow() const;

 private:
  friend class Window;
  void windowCreated(const std::shared_ptr<Window>& window) { windows_.push_back(window); }
  void windowBecameKey(const Window* window);

  Rect screenBounds_;
  std::vector<std::weak_ptr<Window>> windows_;
};

// Scene delegate classes by name, as the scene configuration names them.
using SceneDelegateFactory = std::function<std::shared_ptr<SceneDelegate>()>;
void registerSceneDelegateClass(const std::string& className, SceneDelegateFactory factory);
std::shared_ptr<SceneDelegate> makeSceneDelegate(const std::string& className);

}  // namespace platform
