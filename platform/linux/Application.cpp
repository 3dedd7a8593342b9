/*
 * Drives the application's life cycle. applicationMain() builds the delegate from its registered
 * class name, makes the shared Application and queues launch() on the main queue, then runs that
 * queue until it stops. launch() tells the delegate, connects one scene and activates. The methods
 * that change the state set it first, then call the delegate, then post the notification, so both
 * listeners see the new state. Classes and environment must be in place before applicationMain()
 * uses them.
 */
#include "platform/Application.h"

#include <map>
#include <mutex>

#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Window.h"

namespace platform {
namespace {

std::mutex registryMutex;
// Built on first use, so a class registered during another file's static initialisation finds a
// live map.
std::map<std::string, ApplicationDelegateFactory>& applicationDelegateClasses() {
  static std::map<std::string, ApplicationDelegateFactory> classes;
  return classes;
}

ApplicationEnvironment& environment() {
  static ApplicationEnvironment value;
  return value;
}

std::shared_ptr<Application> sharedApplication;

void post(const char* name) { NotificationCenter::defaultCenter().post(name); }

}  // namespace

void registerApplicationDelegateClass(const std::string& className, ApplicationDelegateFactory factory) {
  std::lock_guard lock(registryMutex);
  // Registering a name again replaces its factory.
  applicationDelegateClasses()[className] = std::move(factory);
}

void setApplicationEnvironment(ApplicationEnvironment value) { environment() = std::move(value); }

Application* Application::shared() { return sharedApplication.get(); }

std::shared_ptr<Application> Application::makeShared(std::shared_ptr<ApplicationDelegate> delegate) {
  sharedApplication = std::make_shared<Application>(std::move(delegate));
  return sharedApplication;
}

void Application::resetSharedForTesting() { sharedApplication.reset(); }

std::shared_ptr<Scene> Application::launch(const AnyDictionary& launchOptions, Size screenSize,
                                           const SceneConnectionOptions& connectionOptions) {
  state_ = ApplicationState::inactive;
  if (delegate_) delegate_->didFinishLaunching(*this, launchOptions);

  auto session = std::make_shared<SceneSession>();
  session->persistentIdentifier = "scene-1";
  // The delegate picks the configuration after didFinishLaunching. Without one the scene gets no
  // delegate here and sceneWillConnect is skipped.
  if (delegate_) session->configuration = delegate_->configurationForConnecting(*this, session, connectionOptions);
  auto scene = std::make_shared<WindowScene>(session, Rect{{0, 0}, screenSize});
  if (session->configuration) scene->setDelegate(makeSceneDelegate(session->configuration->delegateClassName));
  // Listed before its delegate is called, so windowScene() already finds the scene from inside
  // sceneWillConnect.
  scenes_.push_back(scene);
  if (auto sceneDelegate = scene->delegate()) sceneDelegate->sceneWillConnect(scene, session, connectionOptions);

  becomeActive();
  return scene;
}

void Application::becomeActive() {
  state_ = ApplicationState::active;
  if (delegate_) delegate_->didBecomeActive(*this);
  post(didBecomeActiveNotification);
}

void Application::resignActive() {
  state_ = ApplicationState::inactive;
  if (delegate_) delegate_->willResignActive(*this);
  post(willResignActiveNotification);
}

void Application::enterBackground() {
  state_ = ApplicationState::background;
  if (delegate_) delegate_->didEnterBackground(*this);
  post(didEnterBackgroundNotification);
}

void Application::enterForeground() {
  // Coming forward stops at inactive; becomeActive() takes the last step.
  state_ = ApplicationState::inactive;
  if (delegate_) delegate_->willEnterForeground(*this);
  post(willEnterForegroundNotification);
}

void Application::terminate() {
  if (delegate_) delegate_->willTerminate(*this);
  post(willTerminateNotification);
}

void Application::openURLContexts(const std::vector<OpenURLContext>& contexts) {
  // Only the first scene that has a delegate gets the contexts; with no such scene they are
  // dropped.
  for (auto& scene : scenes_)
    if (auto sceneDelegate = scene->delegate()) {
      sceneDelegate->sceneOpenURLContexts(scene, contexts);
      return;
    }
}

void Application::continueUserActivity(const std::shared_ptr<UserActivity>& activity) {
  for (auto& scene : scenes_)
    if (auto sceneDelegate = scene->delegate()) {
      sceneDelegate->sceneContinueUserActivity(scene, activity);
      return;
    }
}

std::shared_ptr<WindowScene> Application::windowScene() const {
  for (auto& scene : scenes_)
    if (auto windowScene = std::dynamic_pointer_cast<WindowScene>(scene)) return windowScene;
  return nullptr;
}

int applicationMain(int, char**, const char*, const std::string& delegateClassName) {
  std::shared_ptr<ApplicationDelegate> delegate;
  {
    std::lock_guard lock(registryMutex);
    auto it = applicationDelegateClasses().find(delegateClassName);
    // An unknown name leaves the delegate null, which the life cycle methods allow for. The
    // factory runs under the registry lock, so it must not register a class itself: the mutex is
    // not recursive.
    if (it != applicationDelegateClasses().end()) delegate = it->second();
  }
  auto application = Application::makeShared(delegate);
  auto mainQueue = DispatchQueue::mainShared();
  // Queued so that launch() runs as a main queue item, with isCurrent() true for the delegates it
  // calls.
  mainQueue->async([application] {
    application->launch(environment().launchOptions, environment().screenSize, environment().connectionOptions);
    if (environment().didLaunch) environment().didLaunch();
  });
  // Returns once the queue is stopped; only then is the delegate told of termination.
  mainQueue->run();
  application->terminate();
  return 0;
}

}  // namespace platform
