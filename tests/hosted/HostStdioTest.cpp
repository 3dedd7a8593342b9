// gangway-host driven over standard input and output, end to end.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/HostProcess.h"
#include "tests/support/TempDir.h"

using bridge::BridgeObject;
using bridge::BridgeValue;
using testsupport::HostProcess;
using testsupport::TempDir;

namespace {

using testsupport::textOf;
std::string text(const BridgeObject& object, const char* key) { return textOf(object, key); }
// Only for messages whose data is an object; a null there has to be looked at directly, as the
// launch URL test does. The reference points into the message.
const BridgeObject& data(const BridgeObject& message) { return *message.find("data")->asObject(); }

// There is no TearDown here: a test that cares about the exit status closes the input and waits by
// itself. The sandbox is declared first and so outlives the host.
struct HostFixture : ::testing::Test {
  TempDir sandbox;
  std::unique_ptr<HostProcess> host;
  // The entries have the form NAME=value.
  void start(std::vector<std::string> environment = {}) {
    host = std::make_unique<HostProcess>(std::vector<std::string>{"--data-dir", sandbox.path(), testsupport::demoBundle()},
                                         std::move(environment));
  }
  // Returns the events that the host sent before it answered the action. Older messages are
  // cleared first, then system() reads up to the answer and leaves what it passed over in
  // skipped(). An event sent after the answer would not be included.
  std::vector<BridgeObject> eventsUntilAnswer(const std::string& action, BridgeObject fields = {}) {
    host->clearSkipped();
    auto answer = host->system(action, std::move(fields));
    EXPECT_TRUE(answer && text(*answer, "type") == "resolve") << action;
    std::vector<BridgeObject> events;
    for (auto& message : host->skipped())
      if (text(message, "type") == "event") events.push_back(message);
    return events;
  }
};

}  // namespace

TEST_F(HostFixture, AnswersGetInfoAfterReadyAndExitsCleanlyAtEndOfInput) {
  start();
  EXPECT_EQ(text(host->ready(), "type"), "ready");
  auto answer = host->call("App", "getInfo");
  ASSERT_TRUE(answer);
  EXPECT_EQ(data(*answer), (BridgeObject{{"name", "Gangway Demo"}, {"id", "dev.gangway.demo"}, {"build", "42"}, {"version", "1.0.0"}}));
  // The call is finished with this one answer; no more will follow under its id.
  EXPECT_EQ(*answer->find("keepAlive")->asBool(), false);
  host->closeInput();
  EXPECT_EQ(host->wait(), 0);
  EXPECT_TRUE(host->strayLines().empty());
}

TEST_F(HostFixture, MakesTheSandboxFoldersButNotNoCloud) {
  start();
  for (const char* folder : {"Documents", "Library", "Library/Caches", "tmp"})
    EXPECT_TRUE(std::filesystem::is_directory(sandbox / folder)) << folder;
  // This folder is not part of the start, unlike the four above.
  EXPECT_FALSE(std::filesystem::exists(sandbox / "Library/NoCloud"));
}

TEST_F(HostFixture, StateEventsFollowTheApplicationThroughItsLifeCycle) {
  start();
  // The listeners have to be there before the first step, since state events without a listener
  // are lost.
  host->listen("App", "appStateChange");
  host->listen("App", "pause");
  host->listen("App", "resume");
  struct Step {
    const char* action;
    std::vector<std::string> events;
  };
  // The steps build on each other, each starting from the state that the one before left. Going to
  // the background sends only "pause", because the state change to false came with the step
  // before.
  const Step steps[] = {
      {"willResignActive", {"appStateChange:false"}},
      {"didBecomeActive", {"appStateChange:true"}},  // a short interruption: two state changes only
      {"willResignActive", {"appStateChange:false"}},
      {"didEnterBackground", {"pause"}},
      {"willEnterForeground", {"resume"}},
      {"didBecomeActive", {"appStateChange:true"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.action);
    std::vector<std::string> names;
    for (auto& event : eventsUntilAnswer(step.action)) {
      std::string name = text(event, "event");
      // Only a state change carries an object, and its isActive is added to the name, as in
      // "appStateChange:false". The names of "pause" and "resume" stay bare.
      if (auto* object = event.find("data")->asObject()) name += *object->find("isActive")->asBool() ? ":true" : ":false";
      names.push_back(name);
    }
    // Compares the full list, so an additional or repeated event fails as well as a missing one.
    EXPECT_EQ(names, step.events);
  }
  host->call("App", "getState");
}

TEST_F(HostFixture, GetStateReportsInactiveAndBackground) {
  start();
  EXPECT_EQ(data(*host->call("App", "getState")), (BridgeObject{{"isActive", true}}));
  host->system("willResignActive");
  EXPECT_EQ(data(*host->call("App", "getState")), (BridgeObject{{"isActive", false}}));
  host->system("didEnterBackground");
  // Background and merely inactive look the same here: both report false.
  EXPECT_EQ(data(*host->call("App", "getState")), (BridgeObject{{"isActive", false}}));
}

TEST_F(HostFixture, UrlOpenedBeforeAnyListenerReachesTheFirstOneStateEventsAreLost) {
  start();
  // Sent while nobody listens; the host has to keep it for the first listener.
  host->system("openUrl", BridgeObject{{"url", "gangway-demo://launch?x=1"},
                                       {"sourceApplication", "com.example.browser"},
                                       {"openInPlace", true}});
  host->system("willResignActive");  // no listener: lost
  host->system("didBecomeActive");
  // Drops what has arrived so far, so that only messages read from here on are judged.
  host->clearSkipped();
  auto listened = host->listen("App", "appUrlOpen");
  ASSERT_TRUE(listened);
  auto event = host->nextMatching([](const BridgeObject& m) { return text(m, "type") == "event"; });
  ASSERT_TRUE(event);
  EXPECT_EQ(text(*event, "event"), "appUrlOpen");
  // The event uses other names than the action did. Its iosOpenInPlace is expected to be an empty
  // string although true was sent.
  EXPECT_EQ(data(*event), (BridgeObject{{"url", "gangway-demo://launch?x=1"},
                                        {"iosSourceApplication", "com.example.browser"},
                                        {"iosOpenInPlace", ""}}));
  // A kept state event would arrive after this. Closing the input and waiting for the exit lets
  // everything arrive before the messages are searched.
  host->listen("App", "appStateChange");
  host->closeInput();
  EXPECT_EQ(host->wait(), 0);
  for (auto& message : host->skipped()) EXPECT_NE(text(message, "event"), "appStateChange");
}

TEST_F(HostFixture, UniversalLinksAreUrlOpensWithoutOptions) {
  start();
  host->listen("App", "appUrlOpen");
  // The link arrives as the same event as openUrl, with the two option fields present but empty.
  auto events = eventsUntilAnswer("continueUserActivity", BridgeObject{{"url", "https://example.com/item/7"}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(data(events[0]),
            (BridgeObject{{"url", "https://example.com/item/7"}, {"iosSourceApplication", ""}, {"iosOpenInPlace", ""}}));
}

TEST_F(HostFixture, LaunchUrlIsEmptyUntilTheAppIsOpenedWithOne) {
  start();
  auto before = host->call("App", "getLaunchUrl");
  ASSERT_TRUE(before);
  // The data is null here and not an empty object, so data() cannot be used.
  EXPECT_TRUE(before->find("data")->isNull());
  host->system("openUrl", BridgeObject{{"url", "gangway-demo://first"}});
  host->system("openUrl", BridgeObject{{"url", "gangway-demo://second"}});
  // The later URL replaces the first one; the two are not queued.
  EXPECT_EQ(data(*host->call("App", "getLaunchUrl")), (BridgeObject{{"url", "gangway-demo://second"}}));
}

TEST_F(HostFixture, AppLanguageFollowsTheEnvironment) {
  // The first three variables take precedence over LANG and might be set where the test runs.
  // Empty values count as unset, so LANG decides, and only the language part of fr_FR is reported.
  start({"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=fr_FR.UTF-8"});
  EXPECT_EQ(data(*host->call("App", "getAppLanguage")), (BridgeObject{{"value", "fr"}}));
}

TEST_F(HostFixture, MalformedInputIsAnsweredAndTheHostGoesOn) {
  start();
  // The splash overlay's "ui" messages may come in between.
  auto notUi = [](const BridgeObject& message) { return text(message, "type") != "ui"; };
  struct Row {
    std::string line;
    std::string type;
    std::string message;
    std::string code = "<none>";
  };
  // A line gets a general "error" as long as its type or a usable id is not understood. From then
  // on the answer is a "reject", and only a missing plugin or method carries a code.
  const Row rows[] = {
      {"{not json", "error", "Message is not valid JSON: {not json"},
      {"42", "error", "Message is not a JSON object: 42"},
      {R"({"id":1})", "error", "Message has no \"type\": {\"id\":1}"},
      {R"({"type":"shout","id":1})", "error", "Unknown message type \"shout\""},
      {R"({"type":"call","plugin":"App","method":"getInfo"})", "error",
       "Message of type \"call\" has no usable \"id\" (a string or an integer): {\"type\":\"call\",\"plugin\":\"App\",\"method\":\"getInfo\"}"},
      {R"({"type":"call","id":"a","plugin":"Nope","method":"x"})", "reject", "Plugin \"Nope\" is not implemented", "UNIMPLEMENTED"},
      {R"({"type":"call","id":"b","plugin":"App","method":"fly"})", "reject", "Method \"fly\" of plugin \"App\" is not implemented",
       "UNIMPLEMENTED"},
      {R"({"type":"system","id":"c","action":"teleport"})", "reject", "Unknown system action \"teleport\""},
      {R"({"type":"system","id":"d","action":"openUrl","url":"not a url"})", "reject", "openUrl needs a valid \"url\""},
      {R"({"type":"system","id":"e","action":"resizeWindow","width":0,"height":5})", "reject",
       "resizeWindow needs a positive \"width\" and \"height\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    host->send(row.line);
    // Each line is answered before the next is sent, so the next message belongs to this row.
    // Matching by id would not do, as some of the lines have none.
    auto answer = host->nextMatching(notUi);
    ASSERT_TRUE(answer);
    EXPECT_EQ(text(*answer, "type"), row.type);
    // A "reject" holds its message and code inside "error", a general "error" holds them at the
    // top.
    const BridgeObject& holder = row.type == "reject" ? *answer->find("error")->asObject() : *answer;
    EXPECT_EQ(text(holder, "message"), row.message);
    EXPECT_EQ(text(holder, "code"), row.code);
  }
  // A huge malformed line is quoted in part only, and the host still answers.
  host->send(std::string(100000, '['));
  auto big = host->nextMatching(notUi);
  ASSERT_TRUE(big);
  // The line is 100,000 characters long and opens as many arrays, so it tests deep nesting as well
  // as length. Under 300 characters leaves room for the fixed text and a short quotation.
  EXPECT_LT(text(*big, "message").size(), 300u);
  // An ordinary call after all the bad lines shows that none of them left the host stuck.
  EXPECT_EQ(text(*host->call("App", "getState"), "type"), "resolve");
  host->closeInput();
  EXPECT_EQ(host->wait(), 0);
  EXPECT_TRUE(host->strayLines().empty());
}

TEST(HostCommandLine, UnusableArgumentsAndBundlesExitWithStatus2) {
  TempDir dir;
  // Cut off in the middle, so the property list cannot be parsed.
  dir.write("broken/Info.plist", "<plist><dict>");
  // The property list and the start page are there, which leaves the configuration, an unfinished
  // JSON text, as the reason for the failure.
  dir.write("badconfig/Info.plist", testsupport::readFile(testsupport::demoBundle() + "/Info.plist"));
  dir.write("badconfig/public/index.html", "");
  dir.write("badconfig/gangway.config.json", "{\"plugins\": ");
  struct Row {
    std::vector<std::string> arguments;
    std::string reason;
  };
  // The bundle rows go from no folder at all to a folder with one bad file. The two sizes cover a
  // number below the range and a number followed by a letter; both are quoted back.
  const Row rows[] = {
      {{dir / "missing"}, "unusable bundle: bundle folder not found"},
      {{dir / "broken"}, "unusable bundle: not a property list"},
      {{"--data-dir", dir / "d", dir / "badconfig"}, "unusable bundle: gangway.config.json is not valid JSON"},
      {{"--device", "watch", testsupport::demoBundle()}, "--device must be phone or tablet"},
      {{"--frobnicate", testsupport::demoBundle()}, "unknown option --frobnicate"},
      {{"--port", "80", testsupport::demoBundle()}, "--stdio and --port cannot be used together"},
      {{"--max-message-size", "0", testsupport::demoBundle()}, "--max-message-size needs a number of bytes from 1 to 2^40, not \"0\""},
      {{"--max-message-size", "12k", testsupport::demoBundle()}, "--max-message-size needs a number of bytes from 1 to 2^40, not \"12k\""},
      {{}, "BUNDLE_DIR is missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    HostProcess host(row.arguments);
    // The input is not closed first: the host has to give up by itself instead of waiting for
    // messages.
    EXPECT_EQ(host.wait(), 2);
    std::string error = host.standardError();
    // Only the beginning is compared, so the host may add details such as a path after the reason.
    EXPECT_EQ(error.rfind("gangway-host: " + row.reason, 0), 0u) << error;
  }
}
