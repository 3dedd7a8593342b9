// Application: the shared application object, its state, delegate and scenes.
//
// Main queue only, except state(), which any thread may read. The host turns
// its "system" actions into the transitions below; each transition sets the
// state, tells the delegate and posts the matching notification on the
// default centre, in that order.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/AnyValue.h"
#include "platform/Scene.h"

namespace platform {

enum class ApplicationState { active, inactive, background };

class Application;
class Window;

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  // The delegate's own window, for delegates that keep one; none by default.
  virtual std::shared_ptr<Window> delegateWindow() const { return nullptr; }
  virtual bool didFinishLaunching(Application& application, const AnyDictionary& launchOptions) = 0;
  virtual void willResignActive(Application&) {}
  virtual void didEnterBackground(Application&) {}
  virtual void willEnterForeground(Application&) {}
  virtual void didBecomeActive(Application&) {}
  virtual void willTerminate(Application&) {}
  virtual SceneConfiguration configurationForConnecting(Application& application,
                                                        const std::shared_ptr<SceneSession>& session,
                                                        const SceneConnectionOptions& options) = 0;
};

using ApplicationDelegateFactory = std::function<std::shared_ptr<ApplicationDelegate>()>;
void registerApplicationDelegateClass(const std::string& className, ApplicationDelegateFactory factory);

// The launch-options key under which a launch by URL carries that URL.
inline constexpr const char* launchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";

// What the host sets up before the main loop starts and hears from it.
struct ApplicationEnvironment {
  Size screenSize{390, 844};
  // Handed to the launch: a launch by URL sets launchOptionsURLKey here and
  // the URL in the scene's connection options, as a device does.
  AnyDictionary launchOptions;
  SceneConnectionOptions connectionOptions;
  // Called on the main queue once the application has finished launching, its
  // scene has connected and it has become active.
  std::function<void()> didLaunch;
};
void setApplicationEnvironment(ApplicationEnvironment environment);

class Application {
 public:
  static constexpr const char* didBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
  static constexpr const char* willResignActiveNotification = "UIApplicationWillResignActiveNotification";
  static constexpr const char* didEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
  static constexpr const char* willEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
  static constexpr const char* willTerminateNotification = "UIApplicationWillTerminateNotification";

  // The shared application; exists from applicationMain on (tests may make
  // one with makeShared).
  static Application* shared();
  static std::shared_ptr<Application> makeShared(std::shared_ptr<ApplicationDelegate> delegate);
  static void resetSharedForTesting();

  ApplicationState state() const { return state_.load(); }
  const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }
  const std::vector<std::shared_ptr<Scene>>& connectedScenes() const { return scenes_; }

  // The launch sequence: finish launching, connect one window scene, become
  // active. Returns the connected scene.
  std::shared_ptr<Scene> launch(const AnyDictionary& launchOptions, Size screenSize,
                                const SceneConnectionOptions& connectionOptions = {});

  // State transitions (the host's "system" actions).
  void becomeActive();
  void resignActive();
  void enterBackground();
  void enterForeground();
  void terminate();

  // URLs and activities arriving at a connected scene.
  void openURLContexts(const std::vector<OpenURLContext>& contexts);
  void continueUserActivity(const std::shared_ptr<UserActivity>& activity);

  // The first connected window scene, if any.
  std::shared_ptr<WindowScene> windowScene() const;

  explicit Application(std::shared_ptr<ApplicationDelegate> delegate) : delegate_(std::move(delegate)) {}

 private:
  std::atomic<ApplicationState> state_{ApplicationState::inactive};
  std::shared_ptr<ApplicationDelegate> delegate_;
  std::vector<std::shared_ptr<Scene>> scenes_;
};

// The process entry of the platform's user-interface framework: makes the
// shared application with the delegate class named, launches it on the main
// queue and runs the main queue until it is stopped. Returns the status.
int applicationMain(int argc, char** argv, const char* principalClassName, const std::string& delegateClassName);

}  // namespace platform
