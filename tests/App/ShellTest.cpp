/*
 * Checks the app's shell at two levels. AppDelegate and SceneDelegate are first driven directly
 * with hand-made scenes, then LaunchedApp runs a launch and passes URLs and activities through the
 * application. What reaches the bridge is seen in two ways: HandlerLog observes the shared
 * SceneHandler, and notification observers collect the dictionaries it leads to. Both hang on
 * process-wide objects, so they are taken down again within the test that set them up.
 */
#include <gtest/gtest.h>

#include "App/AppDelegate.h"
#include "App/AppMain.h"
#include "App/SceneDelegate.h"
#include "bridge/BridgeViewController.h"
#include "bridge/SceneHandler.h"
#include "platform/NotificationCenter.h"
#include "tests/support/LaunchedApp.h"

using namespace platform;

namespace {

// Records what the shared SceneHandler reports while this object lives. The observer captures
// `this`, so the log must stay where it was built, and the destructor detaches it before the
// entries go away. Create it before the app is launched, or the connection is missed.
struct HandlerLog {
  struct Entry {
    std::string entry;
    std::shared_ptr<Scene> scene;
    bool windowKeyAndVisible;
  };
  std::vector<Entry> entries;
  HandlerLog() {
    bridge::SceneHandler::shared().setObserverForTesting([this](const char* entry, const std::shared_ptr<Scene>& scene) {
      // The window's state is read during the callback, because looking at the scene afterwards
      // would not show what was true when the bridge was told. A plain Scene or a scene without a
      // key window gives false.
      bool ready = false;
      if (auto windowScene = std::dynamic_pointer_cast<WindowScene>(scene))
        if (auto window = windowScene->keyWindow()) ready = window->isKeyWindow() && !window->isHidden();
      entries.push_back({entry, scene, ready});
    });
  }
  ~HandlerLog() { bridge::SceneHandler::shared().setObserverForTesting(nullptr); }
};

}  // namespace

TEST(AppDelegate, LaunchesAndConfiguresEveryScene) {
  AppDelegate delegate;
  auto application = std::make_shared<Application>(nullptr);
  EXPECT_TRUE(delegate.didFinishLaunching(*application, {}));
  // A second launch with an option present shows that the result does not depend on the options
  // being empty.
  EXPECT_TRUE(delegate.didFinishLaunching(*application, {{"someLaunchKey", std::string("value")}}));
  // The role has to be copied from the session, while the configuration name and delegate class
  // stay the same for both roles.
  for (const char* role : {sceneSessionRoleApplication, "UIWindowSceneSessionRoleExternalDisplay"}) {
    auto session = std::make_shared<SceneSession>();
    session->role = role;
    auto configuration = delegate.configurationForConnecting(*application, session, {});
    EXPECT_EQ(configuration.name, "Default Configuration");
    EXPECT_EQ(configuration.role, role);
    EXPECT_EQ(configuration.delegateClassName, "SceneDelegate");
  }
  EXPECT_EQ(delegate.window, nullptr);
}

TEST(AppDelegate, AnswersForItsWindow) {
  AppDelegate delegate;
  const ApplicationDelegate& asDelegate = delegate;
  EXPECT_EQ(asDelegate.delegateWindow(), nullptr);  // never assigned by the shell
  auto scene = std::make_shared<WindowScene>(std::make_shared<SceneSession>(), Rect{{0, 0}, {390, 844}});
  delegate.window = std::make_shared<Window>(scene);
  EXPECT_EQ(asDelegate.delegateWindow(), delegate.window);
}

TEST(SceneDelegate, IgnoresScenesThatAreNotWindowScenes) {
  HandlerLog log;
  ::SceneDelegate delegate;
  auto session = std::make_shared<SceneSession>();
  auto scene = std::make_shared<Scene>(session);
  // A plain Scene fails the cast to WindowScene, so no window is made and the bridge hears
  // nothing.
  delegate.sceneWillConnect(scene, session, {});
  EXPECT_EQ(delegate.window, nullptr);
  EXPECT_TRUE(log.entries.empty());
}

TEST(SceneDelegate, ShowsTheWindowBeforeTheBridgeHearsOfTheConnection) {
  HandlerLog log;
  testsupport::LaunchedApp app({});
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].entry, "willConnect");
  EXPECT_EQ(log.entries[0].scene, app.scene());
  // This flag was sampled inside the observer, so it proves the order: the window was key and
  // visible before the bridge was told.
  EXPECT_TRUE(log.entries[0].windowKeyAndVisible);
  auto delegate = std::dynamic_pointer_cast<::SceneDelegate>(app.scene()->delegate());
  ASSERT_TRUE(delegate && delegate->window);
  EXPECT_TRUE(std::dynamic_pointer_cast<bridge::BridgeViewController>(delegate->window->rootViewController()));
  EXPECT_TRUE(app.bridge().pluginsLoaded());
  EXPECT_EQ(app.bridge().viewController(), delegate->window->rootViewController());
}

TEST(SceneDelegate, HandsURLsAndActivitiesToTheBridgeUnchanged) {
  HandlerLog log;
  testsupport::LaunchedApp app({});
  std::vector<AnyDictionary> opened, links;
  // Only the address of this variable matters. It is the key under which both observers are
  // registered and then removed by one call, which must happen before the vectors they capture go
  // out of scope.
  int observer = 0;
  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(&observer, bridge::ApplicationDelegateHandler::urlOpenNotification,
                     [&](const Notification& n) { opened.push_back(*std::any_cast<AnyDictionary>(&n.object)); });
  center.addObserver(&observer, bridge::ApplicationDelegateHandler::universalLinkNotification,
                     [&](const Notification& n) { links.push_back(*std::any_cast<AnyDictionary>(&n.object)); });

  OpenURLContext first{*URL::parse("gangway-demo://one"), {std::string("com.example.mail"), true}};
  OpenURLContext second{*URL::parse("gangway-demo://two"), {}};
  app.application().openURLContexts({first, second});
  auto activity = std::make_shared<UserActivity>(UserActivity{userActivityTypeBrowsingWeb, URL::parse("https://example.com/x")});
  app.application().continueUserActivity(activity);
  center.removeObserver(&observer);

  // One entry comes from the launch and two from the calls above. The two URL contexts make one
  // log entry but two notifications, hence two items in `opened`.
  ASSERT_EQ(log.entries.size(), 3u);
  EXPECT_EQ(log.entries[1].entry, "openURLContexts");  // two contexts, one hand-over
  EXPECT_EQ(log.entries[2].entry, "continueUserActivity");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(anyGet<URL>(opened[0], "url")->absoluteString(), "gangway-demo://one");
  auto options = *anyGet<AnyDictionary>(opened[0], "options");
  EXPECT_EQ(anyValue<std::string>(options, openURLOptionsSourceApplicationKey), "com.example.mail");
  EXPECT_EQ(anyValue<bool>(options, openURLOptionsOpenInPlaceKey), true);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(anyGet<URL>(links[0], "url")->absoluteString(), "https://example.com/x");
  // The link was handed over after both URLs, so it is the last one remembered.
  EXPECT_EQ(app.bridge().appDelegateHandler().lastURL()->absoluteString(), "https://example.com/x");
}
