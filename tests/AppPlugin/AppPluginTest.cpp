/*
 * Tests AppPlugin from the web side: the fixture launches an app with the plugin, sends JSON text
 * to the bridge's router and reads answers and events from a recording connection. Bundle contents
 * and application state changes are the inputs. State events travel through the main queue, so
 * tests pump it before they look at the events. One test skips the app and calls the plugin's URL
 * conversion directly.
 */
#include "AppPlugin/AppPlugin.h"

#include <gtest/gtest.h>

#include "platform/NotificationCenter.h"
#include "tests/support/LaunchedApp.h"

using namespace platform;
using bridge::BridgeObject;
using bridge::BridgeValue;
using testsupport::LaunchedApp;

namespace {

// `nullopt` makes a bundle with no information dictionary at all, which getInfo rejects; an empty
// dictionary is a different case.
std::shared_ptr<Bundle> bundleWith(std::optional<AnyDictionary> info) {
  return std::make_shared<Bundle>("/nonexistent-bundle", std::move(info));
}

// Holds the launched app, its connection and a second reference to the plugin. A test calls
// `launch` before anything else. Because of that second reference, unloading the plugins does not
// destroy this one until `plugin` is reset as well.
struct AppPluginFixture : ::testing::Test {
  std::shared_ptr<AppPlugin> plugin;
  std::unique_ptr<LaunchedApp> app;
  std::shared_ptr<testsupport::RecordingConnection> connection;
  int nextId = 1;

  void launch(std::shared_ptr<Bundle> bundle = nullptr) {
    // The factory stores the plugin in the fixture when the app creates it, so `plugin` is null
    // before the launch.
    app = std::make_unique<LaunchedApp>(std::vector<bridge::PluginFactory>{[this] {
                                          plugin = std::make_shared<AppPlugin>();
                                          return plugin;
                                        }},
                                        bridge::AppConfiguration{}, std::move(bundle));
    connection = app->connect();
  }
  void TearDown() override {
    // The fixture's reference goes first, so that tearing down the app can release the plugin.
    plugin.reset();
    app.reset();
  }
  void send(const std::string& text) { app->bridge().router().receive(app->connectionId(), text); }
  // Sends a call and returns its answer, pumping the main queue meanwhile.
  BridgeObject call(const std::string& method) {
    // Taken before sending, since the answer may arrive at once. The count is also the index of
    // the next message: with two messages recorded, the answer is read at index 2. An event
    // arriving before the answer would be taken for it.
    std::size_t before = connection->size();
    send(R"({"type":"call","id":)" + std::to_string(nextId++) + R"(,"plugin":"App","method":")" + method + "\"}");
    // The answer may need the main queue (getState hops there), so pump while waiting.
    for (int i = 0; i < 5000 && connection->size() == before; ++i) {
      app->pump();
      connection->waitFor(before + 1, std::chrono::milliseconds(1));
    }
    // If the loop gave up after its 5000 rounds without a message, `at` throws and the test fails
    // here.
    return connection->messages().at(before);
  }
  void listen(const std::string& event) {
    std::size_t before = connection->size();
    // Listen ids share the counter with calls but are strings, such as "l2" after a call with id
    // 1.
    send(R"({"type":"listen","id":"l)" + std::to_string(nextId++) + R"(","plugin":"App","event":")" + event + "\"}");
    // Waits for one further message, so that the request has been dealt with before the test
    // changes the state. The main queue is not pumped here.
    connection->waitFor(before + 1);
  }
  // Flattens the events into comparable text: an event whose data has isActive becomes
  // "appStateChange(true)", one without it keeps its bare name, such as "pause".
  std::vector<std::string> eventNames() {
    std::vector<std::string> names;
    for (auto& event : connection->events()) {
      std::string name = *event.find("event")->asString();
      if (auto* data = event.find("data")->asObject())
        if (auto* active = data->find("isActive")) name += *active->asBool() ? "(true)" : "(false)";
      names.push_back(name);
    }
    return names;
  }
};

}  // namespace

// Without a real URL under "url" the result is an empty object. With one, the three keys are
// present, and an option that is missing or not a string becomes empty text.
TEST(AppPluginUrlOpenObject, BuildsFromTheNotificationDictionary) {
  const URL url = *URL::parse("gangway-demo://path?q=1");
  AnyDictionary stringOptions{{openURLOptionsSourceApplicationKey, std::string("com.example.mail")},
                              {openURLOptionsOpenInPlaceKey, std::string("yes")}};
  // Both values have a type other than string. The flag is not turned into "true", it is reported
  // as empty text.
  AnyDictionary flagOptions{{openURLOptionsSourceApplicationKey, std::int64_t{5}}, {openURLOptionsOpenInPlaceKey, true}};
  struct Row {
    const char* name;
    AnyDictionary input;
    BridgeObject expected;
  };
  const Row rows[] = {
      {"no url", {}, {}},
      {"url not a URL", {{"url", std::string("gangway-demo://x")}}, {}},
      {"absent url", {{"url", std::any{}}}, {}},
      {"url without options",
       {{"url", url}},
       {{"url", "gangway-demo://path?q=1"}, {"iosSourceApplication", ""}, {"iosOpenInPlace", ""}}},
      {"string options",
       {{"url", url}, {"options", stringOptions}},
       {{"url", "gangway-demo://path?q=1"}, {"iosSourceApplication", "com.example.mail"}, {"iosOpenInPlace", "yes"}}},
      {"non-string options (a flag for open in place)",
       {{"url", url}, {"options", flagOptions}},
       {{"url", "gangway-demo://path?q=1"}, {"iosSourceApplication", ""}, {"iosOpenInPlace", ""}}},
      {"options not a dictionary",
       {{"url", url}, {"options", std::string("x")}},
       {{"url", "gangway-demo://path?q=1"}, {"iosSourceApplication", ""}, {"iosOpenInPlace", ""}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(AppPlugin::makeUrlOpenObject(row.input), row.expected);
  }
}

// The version is stored as the integer 12, not as text, so "build" is empty. "name" is empty too,
// although CFBundleName is there, because that key is not the one read.
TEST_F(AppPluginFixture, GetInfoReadsTheFourKeysWithEmptyTextForMissingOnes) {
  launch(bundleWith(AnyDictionary{{"CFBundleIdentifier", std::string("dev.x")},
                                  {"CFBundleName", std::string("Not used")},
                                  {"CFBundleVersion", std::int64_t{12}},
                                  {"CFBundleShortVersionString", std::string("2.0")}}));
  auto answer = call("getInfo");
  EXPECT_EQ(*answer.find("data")->asObject(),
            (BridgeObject{{"name", ""}, {"id", "dev.x"}, {"build", ""}, {"version", "2.0"}}));
}

TEST_F(AppPluginFixture, GetInfoRejectsWithoutAnInformationDictionary) {
  launch(bundleWith(std::nullopt));
  auto answer = call("getInfo");
  EXPECT_EQ(*answer.find("type")->asString(), "reject");
  EXPECT_EQ(*answer.find("error")->asObject(), (BridgeObject{{"message", "Unable to get App Info"}}));
}

TEST_F(AppPluginFixture, GetAppLanguageIsNullWithoutLocalizations) {
  launch(bundleWith(AnyDictionary{}));
  EXPECT_EQ(*call("getAppLanguage").find("data")->asObject(), (BridgeObject{{"value", nullptr}}));
}

// Resigning active is enough to make the state inactive, and entering the background leaves it so.
TEST_F(AppPluginFixture, GetStateFollowsTheApplicationState) {
  launch();
  EXPECT_EQ(*call("getState").find("data")->asObject(), (BridgeObject{{"isActive", true}}));
  app->application().resignActive();
  EXPECT_EQ(*call("getState").find("data")->asObject(), (BridgeObject{{"isActive", false}}));
  app->application().enterBackground();
  EXPECT_EQ(*call("getState").find("data")->asObject(), (BridgeObject{{"isActive", false}}));
}

TEST_F(AppPluginFixture, NotImplementedMethodsUseTheBridgeAnswer) {
  launch();
  for (const char* method : {"exitApp", "minimizeApp", "toggleBackButtonHandler"}) {
    SCOPED_TRACE(method);
    auto answer = call(method);
    EXPECT_EQ(*answer.find("error")->asObject(), (BridgeObject{{"message", "Not implemented"}, {"code", "UNIMPLEMENTED"}}));
  }
}

TEST_F(AppPluginFixture, StateEventsArriveInOrderAndOnlyForListenersPresent) {
  launch();
  app->application().resignActive();  // nobody listens yet: lost
  // Delivers the queued change while there are still no listeners; without this it could reach
  // those added next.
  app->pump();
  for (const char* event : {"appStateChange", "pause", "resume"}) listen(event);
  app->application().becomeActive();
  app->application().resignActive();
  app->application().enterBackground();
  app->application().enterForeground();
  app->application().becomeActive();
  app->pump();
  // The five transitions give five events. Coming to the foreground yields just "resume"; the
  // active state is reported when the application becomes active afterwards.
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"appStateChange(true)", "appStateChange(false)", "pause", "resume",
                                                    "appStateChange(true)"}));
}

TEST_F(AppPluginFixture, NothingIsSentAfterThePluginIsDestroyed) {
  launch();
  listen("appStateChange");
  listen("appUrlOpen");
  // Four observers belong to the plugin's own list, while the count below falls by six once
  // plugins are unloaded and the plugin is gone.
  EXPECT_EQ(plugin->observers().size(), 4u);
  std::size_t before = NotificationCenter::defaultCenter().observerCount();
  app->bridge().unloadPlugins();
  // The fixture still owns the plugin after unloading, so its observers would stay registered
  // without this reset.
  plugin.reset();
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(), before - 6);
  app->application().resignActive();
  app->application().openURLContexts({{*URL::parse("gangway-demo://late"), {}}});
  // Runs whatever may still have been queued, so that the check for no events means something.
  app->pump();
  EXPECT_TRUE(connection->events().empty());
}

TEST_F(AppPluginFixture, QueuedStateEventsAreDroppedWhenThePluginGoesFirst) {
  launch();
  listen("appStateChange");
  app->application().resignActive();  // queued on the main queue, not yet delivered
  // Here the event is already in the queue when the plugin goes, unlike in the test before, where
  // the change comes afterwards. The queued work must cope with the plugin no longer existing.
  app->bridge().unloadPlugins();
  plugin.reset();
  app->pump();
  EXPECT_TRUE(connection->events().empty());
}
