// The plugin of docs/writing-a-plugin.md, as written there, answered through
// the real bridge and router over a recorded connection.
#include <gtest/gtest.h>

#include <thread>

#include "bridge/Bridge.h"
#include "bridge/BridgeRouter.h"
#include "bridge/NativePlugin.h"
#include "tests/support/RecordingCall.h"
#include "tests/support/RecordingConnection.h"

using namespace std::chrono_literals;

namespace {

// --- from the page -----------------------------------------------------------
class CounterPlugin : public bridge::NativePlugin {
 public:
  // The second name, Counter, is the one that messages use to address the plugin. The methods are
  // announced in the order of this table, which the test relies on when it looks for countdown at
  // index 1.
  CounterPlugin() : NativePlugin("CounterPlugin", "Counter") {
    setMethods({
        method("add", bridge::ReturnType::promise, &CounterPlugin::add),
        method("countdown", bridge::ReturnType::callback, &CounterPlugin::countdown),
    });
  }

  void add(const bridge::BridgeCallPtr& call) {
    // getInt without a default gives an empty result for a missing value and for one of another
    // type, such as the string "2". Both have to be checked before they are dereferenced below.
    auto a = call->getInt("a"), b = call->getInt("b");
    if (!a || !b) {
      call->reject("Must provide integers a and b", "BAD_INPUT");
      return;
    }
    // Sent before the answer closes the call. The test depends on this order: it reads the events
    // as soon as the answer is in.
    notifyListeners("added", bridge::BridgeObject{{"sum", *a + *b}});
    call->resolve(bridge::BridgeObject{{"sum", *a + *b}});
  }

  void countdown(const bridge::BridgeCallPtr& call) {
    // With from = 2 the answers are 2, 1 and 0. Zero or a negative number skips the loop and gives
    // the single answer 0.
    std::int64_t from = call->getInt("from", 3);
    // While this is on, resolve sends an answer and leaves the call open for more.
    call->setKeepAlive(true);
    for (std::int64_t n = from; n > 0; --n) {
      if (call->isCancelled()) return;  // the bridge has answered already
      call->resolve(bridge::BridgeObject{{"n", n}});
    }
    // Has to come before the final resolve, which then goes out as the last answer and ends the
    // call.
    call->setKeepAlive(false);
    call->resolve(bridge::BridgeObject{{"n", 0}});
  }
};
// -----------------------------------------------------------------------------

class ToyPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Plugins are loaded before the connection opens, since the "ready" message sent on opening
    // lists them.
    bridge.loadPlugins(nullptr);
    id = bridge.router().open(connection);
    connection->waitFor(1);  // "ready"
  }
  // The messages about `callId` once its last answer has come.
  std::vector<bridge::BridgeObject> answersTo(const std::string& text, const bridge::BridgeValue& callId) {
    bridge.router().receive(id, text);
    // The answers may still be on their way when receive returns, so this waits until the call is
    // closed. A countdown is complete only then, as it answers several times.
    EXPECT_TRUE(bridge.router().waitUntilNoOpenCalls(5s));
    std::vector<bridge::BridgeObject> found;
    // The connection records everything sent to it, so messages with another id or none are left
    // out.
    for (auto& message : connection->messages())
      if (auto* value = message.find("id"); value && *value == callId) found.push_back(message);
    return found;
  }

  // The bridge is given a function that makes the plugin, not a finished plugin.
  bridge::Bridge bridge{bridge::AppConfiguration{}, {[] { return std::make_shared<CounterPlugin>(); }}};
  std::shared_ptr<testsupport::RecordingConnection> connection = std::make_shared<testsupport::RecordingConnection>();
  bridge::BridgeRouter::ConnectionId id = 0;
};

}  // namespace

TEST_F(ToyPlugin, AnnouncesItsTableAndAnswersAPromise) {
  auto ready = connection->messages().at(0);
  auto& plugins = *ready.find("plugins")->asArray();
  ASSERT_EQ(plugins.size(), 1u);
  EXPECT_EQ(plugins[0].asObject()->getString("name"), "Counter");
  EXPECT_EQ(plugins[0].asObject()->getArray("methods")->at(1),
            bridge::BridgeValue(bridge::BridgeObject{{"name", "countdown"}, {"rtype", "callback"}}));

  // Listening starts before the call, or the event would have no one to go to.
  bridge.router().receive(id, R"({"type":"listen","id":"l","plugin":"Counter","event":"added"})");
  auto answers = answersTo(R"({"type":"call","id":1,"plugin":"Counter","method":"add","options":{"a":2,"b":3}})", 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(*answers[0].find("data")->asObject(), (bridge::BridgeObject{{"sum", 5}}));
  auto events = connection->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].find("data")->asObject(), (bridge::BridgeObject{{"sum", 5}}));

  // Here a is a string and b is missing. The error carries both the message and the code given to
  // reject.
  answers = answersTo(R"({"type":"call","id":2,"plugin":"Counter","method":"add","options":{"a":"2"}})", 2);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(*answers[0].find("error")->asObject(),
            (bridge::BridgeObject{{"message", "Must provide integers a and b"}, {"code", "BAD_INPUT"}}));
}

TEST_F(ToyPlugin, StreamsACallbackUntilItsLastAnswer) {
  auto answers = answersTo(R"({"type":"call","id":3,"plugin":"Counter","method":"countdown","options":{"from":2}})", 3);
  // Counting from 2 gives 2 and 1 from the loop and the closing 0. Only that last one has
  // keepAlive false.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].find("data")->asObject()->getInt("n"), 2);
  EXPECT_EQ(answers[0].getBool("keepAlive"), true);
  EXPECT_EQ(answers[2].find("data")->asObject()->getInt("n"), 0);
  EXPECT_EQ(answers[2].getBool("keepAlive"), false);
}

// The same plugin method, called straight with a recorded call.
TEST(ToyPluginDirect, ACancelledCountdownStopsAndIsAnsweredOnce) {
  CounterPlugin plugin;
  testsupport::RecordingCall call("Counter", "countdown", {{"from", 5}});
  // Cancelled before the method runs, so its first check in the loop returns at once and no number
  // is sent. The single answer is the one that the cancelling itself produced.
  call.call->cancel();
  plugin.countdown(call.call);
  auto answer = call.only();
  EXPECT_EQ(answer.rejection.code, "CANCELED");
}
