/*
 * Feeds JSON text to a BridgeRouter and checks the messages that come back on a recording
 * connection. The fixture loads one plugin, opens one connection and passes text in through
 * receive(); answers are written on the calling thread or by a worker, so a test notes the
 * connection's size first and then waits for the message after it. Tests that need a call to stay
 * open park it in the plugin's "hold" method and answer it themselves, which puts the order of
 * events in their hands. The log sink is global, so a test that replaces it puts the previous one
 * back.
 */
#include "bridge/BridgeRouter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "bridge/Bridge.h"
#include "bridge/BridgeJson.h"
#include "bridge/BridgeLog.h"
#include "tests/support/RecordingConnection.h"

using namespace bridge;
using namespace std::chrono_literals;

namespace {

using testsupport::RecordingConnection;

// Each method stands for one way a call can end: answered at once, held open, streamed, rejected
// with or without a code, or dropped. The held calls are shared between the thread that runs a
// handler and the test, so they are reached through the mutex.
class TestPlugin : public NativePlugin {
 public:
  // The first argument is the id, the second the name that calls address, here "Test". The order
  // of the methods below matters: the test of the ready message expects "echo" at index 0 and
  // "stream" at index 2.
  TestPlugin() : NativePlugin("TestPlugin", "Test") {
    setMethods({
        {{"echo", ReturnType::promise}, [](const BridgeCallPtr& call) { call->resolve(call->options()); }},
        {{"hold", ReturnType::promise},
         [this](const BridgeCallPtr& call) {
           // Storing the pointer gives the call an owner that outlives this handler. Without it
           // the call would be released unanswered on return, as in "forget".
           std::lock_guard lock(mutex);
           held.push_back(call);
           heldChanged.notify_all();
         }},
        {{"stream", ReturnType::callback},
         [](const BridgeCallPtr& call) {
           // While keep-alive is set, an answer leaves the call open. Clearing it before the
           // fourth resolve() makes that one the last, so a stream gives 3 + 1 = 4 messages, the
           // number the tests wait for.
           call->setKeepAlive(true);
           for (int i = 0; i < 3; ++i) call->resolve(BridgeObject{{"chunk", i}});
           call->setKeepAlive(false);
           call->resolve(BridgeObject{{"chunk", ""}});
         }},
        {{"fail", ReturnType::promise},
         [](const BridgeCallPtr& call) { call->reject("It failed", "E42", std::nullopt, BridgeObject{{"why", "test"}}); }},
        {{"bare", ReturnType::promise}, [](const BridgeCallPtr& call) { call->reject("No code"); }},
        {{"forget", ReturnType::promise}, [](const BridgeCallPtr&) {}},  // never answers
        // Answers with whether it ran on the thread that handed the call in.
        quick({{"quickWhere", ReturnType::promise}, [this](const BridgeCallPtr& call) { answerWhere(call); }}),
        {{"where", ReturnType::promise}, [this](const BridgeCallPtr& call) { answerWhere(call); }},
        quick({{"quickEcho", ReturnType::promise}, [](const BridgeCallPtr& call) { call->resolve(call->options()); }}),
    });
  }
  // Waits until `count` "hold" calls have arrived; returns them.
  std::vector<BridgeCallPtr> waitHeld(std::size_t count) {
    // The result of the wait is ignored: after 5 s the calls that did arrive are returned, so a
    // caller checks the size before it indexes. Nothing here removes calls from the list, so
    // `count` is a running total over the whole test. The returned copy is a further owner of each
    // call.
    std::unique_lock lock(mutex);
    heldChanged.wait_for(lock, 5s, [&] { return held.size() >= count; });
    return held;
  }
  void answerWhere(const BridgeCallPtr& call) {
    // A default thread id equals no running thread, so the answer is false until a test has set
    // `receiving`.
    call->resolve(BridgeObject{{"onReceivingThread", std::this_thread::get_id() == receiving}});
  }
  std::mutex mutex;
  std::condition_variable heldChanged;
  std::vector<BridgeCallPtr> held;
  // To be set before the call is sent, as answerWhere() reads it without taking the mutex.
  std::thread::id receiving;
};

// Every message with "id" `id` the connection received.
std::vector<BridgeObject> messagesFor(RecordingConnection& connection, const BridgeValue& id) {
  // A message without an "id" makes find() return null and is passed over.
  std::vector<BridgeObject> found;
  for (auto& message : connection.messages())
    if (auto* value = message.find("id"); value && *value == id) found.push_back(message);
  return found;
}

struct RouterFixture : ::testing::Test {
  std::shared_ptr<TestPlugin> plugin = std::make_shared<TestPlugin>();
  // The factory hands out the fixture's own plugin, so a test can reach the very object that
  // serves its calls. It reads `plugin` when it is invoked, not when the bridge is built, and the
  // plugin then has two owners: the fixture and the bridge.
  Bridge bridge{AppConfiguration{}, {[this] { return plugin; }}};
  std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
  BridgeRouter::ConnectionId id = 0;

  void SetUp() override {
    // The first message on a new connection carries the plugin table, so the plugins are loaded
    // before the connection is opened.
    bridge.loadPlugins(nullptr);
    id = bridge.router().open(connection);
  }
  // Returns the first message recorded after the text was handed in, whichever call it belongs to,
  // so no other answer may be on its way. If none comes in time, at() throws and the test fails
  // instead of reading past the end.
  BridgeObject exchange(const std::string& text) {
    std::size_t before = connection->size();
    bridge.router().receive(id, text);
    return connection->waitFor(before + 1).at(before);
  }
  // Waits (up to 5 s) until the connection has `count` messages about `id`; returns them.
  std::vector<BridgeObject> waitForAnswers(const BridgeValue& id, std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      // The size is read before the scan. A message that arrives during the scan then makes the
      // count exceed `seen`, and the wait below returns at once instead of sleeping through its
      // full 100 ms.
      std::size_t seen = connection->size();
      auto found = messagesFor(*connection, id);
      // The deadline is checked after a scan, so there is at least one look at the messages. On
      // timeout the result may be short; callers assert its size.
      if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
      connection->waitFor(seen + 1, 100ms);
    }
  }
  // Needs a message with a string "type"; the pointers are not checked.
  static std::string type(const BridgeObject& m) { return *m.find("type")->asString(); }
  // A message without an error object gives an empty object, so a wrong answer shows up as a
  // failed comparison and not as a null dereference.
  static BridgeObject errorOf(const BridgeObject& m) {
    auto* error = m.find("error");
    return error && error->asObject() ? *error->asObject() : BridgeObject{};
  }
  static std::string field(const BridgeObject& m, const char* key) {
    auto* v = m.find(key);
    return v && v->asString() ? *v->asString() : std::string("<none>");
  }
};

}  // namespace

TEST_F(RouterFixture, ReadyComesFirstWithThePluginTable) {
  // SetUp() has already opened the connection, so the ready message is index 0 and every test's
  // own messages come after it.
  auto ready = connection->waitFor(1).at(0);
  EXPECT_EQ(type(ready), "ready");
  auto& plugins = *ready.find("plugins")->asArray();
  ASSERT_EQ(plugins.size(), 1u);
  auto& entry = *plugins[0].asObject();
  // The table lists both: "name" is what a call puts in its "plugin" field, "id" is the plugin's
  // own identifier.
  EXPECT_EQ(*entry.find("name")->asString(), "Test");
  EXPECT_EQ(*entry.find("id")->asString(), "TestPlugin");
  auto& methods = *entry.find("methods")->asArray();
  EXPECT_EQ(*methods[0].asObject()->find("name")->asString(), "echo");
  EXPECT_EQ(*methods[2].asObject()->find("rtype")->asString(), "callback");
}

TEST_F(RouterFixture, MalformedInputIsAnsweredWithErrorsAndTheConnectionGoesOn) {
  struct Row {
    std::string input;
    std::string messageStart;
  };
  // A field of the wrong kind is treated like a missing one: a "type" of 7 reads as no type, and
  // 1.5 is as unusable an id as none. "options" may be left out, as other tests do, but when
  // present it has to be an object.
  const Row rows[] = {
      {"not json", "Message is not valid JSON: not json"},
      {"[1,2]", "Message is not a JSON object: [1,2]"},
      {"{\"id\":1}", "Message has no \"type\""},
      {"{\"type\":7,\"id\":1}", "Message has no \"type\""},
      {"{\"type\":\"bogus\",\"id\":1}", "Unknown message type \"bogus\""},
      {"{\"type\":\"call\",\"plugin\":\"Test\",\"method\":\"echo\"}", "Message of type \"call\" has no usable \"id\""},
      {"{\"type\":\"call\",\"id\":1.5,\"plugin\":\"Test\",\"method\":\"echo\"}", "Message of type \"call\" has no usable"},
      {"{\"type\":\"call\",\"id\":1,\"method\":\"echo\"}", "Call 1 needs a \"plugin\" and a \"method\""},
      {"{\"type\":\"call\",\"id\":1,\"plugin\":\"Test\",\"method\":\"echo\",\"options\":[]}",
       "Call 1 has \"options\" that are not an object"},
      {"{\"type\":\"listen\",\"id\":1,\"plugin\":\"Test\"}", "listen 1 needs a \"plugin\" and an \"event\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    auto answer = exchange(row.input);
    EXPECT_EQ(type(answer), "error");
    // rfind() with position 0 can match only at the very start, so this is a prefix test. It lets
    // a row give just the beginning of the expected text.
    EXPECT_EQ(field(answer, "message").rfind(row.messageStart, 0), 0u) << field(answer, "message");
  }
  // The same connection still serves a proper call after all the errors. "echo" resolves with its
  // own options, so equal data shows that they reached the plugin unchanged.
  auto answer = exchange(R"({"type":"call","id":"s1","plugin":"Test","method":"echo","options":{"k":"v"}})");
  EXPECT_EQ(type(answer), "resolve");
  EXPECT_EQ(*answer.find("data")->asObject(), (BridgeObject{{"k", "v"}}));
}

// A message in a block handed over with it is parsed in place, rewriting
// its escapes: every answer, the quotes of errors included, is the one the
// same text gets as a view.
TEST_F(RouterFixture, AMessageInAHandedOverBlockIsAnsweredAsTheSameText) {
  // Decoding shortens the text, which is what makes parsing in place delicate: the 30 plain
  // characters stay, while the escapes shrink from 2 + 2 + 6 + 2 = 12 bytes to 1 + 1 + 2 + 1 = 5,
  // so 42 bytes become 35.
  const std::string escapes = std::string(30, 'e') + "\\n\\t\\u00e9\\\"";  // rewritten in place
  const std::string large(100000, 'L');
  struct Row {
    std::string input;
    const char* reason;
  };
  // The second row repeats the 42 bytes six times and adds two brackets and two quotes: 256 bytes,
  // enough to be cut at 200. The cut has to fall in the text as it was sent, not in text already
  // rewritten.
  const Row rows[] = {
      {"[\"" + escapes + "\"]", "not an object, escapes in the quoted text"},
      {"[\"" + escapes + escapes + escapes + escapes + escapes + escapes + "\"]", "quoted text cut at 200 bytes"},
      {"{\"id\":1,\"x\":\"" + escapes + "\"}", "no type"},
      {"{\"type\":\"call\",\"x\":\"" + escapes + "\"}", "no usable id"},
      {"{\"x\":\"" + escapes + "\",bad", "not valid JSON after an unescaped string"},
      {"{\"type\":\"call\",\"id\":1,\"plugin\":\"Test\",\"method\":\"echo\",\"options\":{\"k\":\"" + escapes +
           large + escapes + "\"}}",
       "a large escaped string through a plugin"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    // The answer to the plain text is the reference. It has arrived before the block is sent, so a
    // row that is a call can use id 1 a second time.
    BridgeObject asView = exchange(row.input);
    std::size_t before = connection->size();
    // The block has exactly the size of the text and no terminating zero, so the length passed in
    // is the only sign of where it ends.
    auto* memory = static_cast<char*>(std::malloc(row.input.size()));
    std::memcpy(memory, row.input.data(), row.input.size());
    // The shared pointer passes the block to the router with free() as its deleter. The test keeps
    // no owner and must not use `memory` after this line.
    bridge.router().receive(id, std::shared_ptr<char>(memory, &std::free), memory, row.input.size());
    BridgeObject inBlock = connection->waitFor(before + 1).at(before);
    EXPECT_EQ(toJson(inBlock), toJson(asView));
  }
}

TEST_F(RouterFixture, LongInputIsQuotedAtMost200Characters) {
  std::string junk(5000, 'x');
  auto answer = exchange(junk);
  const std::string message = field(answer, "message");
  // The prefix has 27 characters, so 5000 characters of junk may give a message of at most 27 +
  // 200 + 3 = 230 bytes.
  EXPECT_LE(message.size(), std::string("Message is not valid JSON: ").size() + 200 + 3);
}

TEST_F(RouterFixture, UnknownPluginsAndMethodsAreUnimplemented) {
  // These messages are well formed, so the call itself is rejected instead of the message being
  // answered with an "error". The local `plugin` hides the fixture's member in this test.
  auto plugin = exchange(R"({"type":"call","id":1,"plugin":"Nope","method":"x"})");
  EXPECT_EQ(type(plugin), "reject");
  EXPECT_EQ(field(*plugin.find("error")->asObject(), "code"), "UNIMPLEMENTED");
  EXPECT_EQ(field(*plugin.find("error")->asObject(), "message"), "Plugin \"Nope\" is not implemented");
  auto method = exchange(R"({"type":"call","id":2,"plugin":"Test","method":"nothing"})");
  EXPECT_EQ(field(*method.find("error")->asObject(), "message"), "Method \"nothing\" of plugin \"Test\" is not implemented");
}

TEST_F(RouterFixture, DuplicateOpenIdIsAnErrorAndNotDelivered) {
  bridge.router().receive(id, R"({"type":"call","id":7,"plugin":"Test","method":"hold"})");
  plugin->waitHeld(1);
  auto duplicate = exchange(R"({"type":"call","id":7,"plugin":"Test","method":"hold"})");
  EXPECT_EQ(type(duplicate), "error");
  EXPECT_EQ(field(duplicate, "message"), "Call id 7 is already open");
  // The same id as a string is another id.
  bridge.router().receive(id, R"({"type":"call","id":"7","plugin":"Test","method":"hold"})");
  auto held = plugin->waitHeld(2);
  // Three "hold" calls were sent and two arrived: the duplicate stopped at the router.
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(bridge.router().openCallCount(), 2u);
  held[0]->resolve();
  held[1]->resolve();
  EXPECT_TRUE(bridge.router().waitUntilNoOpenCalls(1s));
  // Once answered, the id may be used again.
  EXPECT_EQ(type(exchange(R"({"type":"call","id":7,"plugin":"Test","method":"echo"})")), "resolve");
}

TEST_F(RouterFixture, KeptAliveCallsStreamUntilTheirLastAnswer) {
  // The count is taken before the call goes in, so the four answers sit at `before` to `before +
  // 3`.
  std::size_t before = connection->size();
  bridge.router().receive(id, R"({"type":"call","id":3,"plugin":"Test","method":"stream"})");
  auto messages = connection->waitFor(before + 4);
  ASSERT_EQ(messages.size(), before + 4);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(*messages[before + i].find("keepAlive")->asBool(), true);
  // The last answer carries the key with the value false; leaving it out would make find() return
  // null here.
  EXPECT_EQ(*messages[before + 3].find("keepAlive")->asBool(), false);
  EXPECT_TRUE(bridge.router().waitUntilNoOpenCalls(1s));
}

TEST_F(RouterFixture, RejectionsCarryExactlyTheMessageCodeAndData) {
  auto withCode = exchange(R"({"type":"call","id":1,"plugin":"Test","method":"fail"})");
  auto& error = *withCode.find("error")->asObject();
  // Whole objects are compared, so an extra key fails as surely as a missing one. For "bare" this
  // means that no "code" or "data" appears at all, not even as null.
  EXPECT_EQ(error, (BridgeObject{{"message", "It failed"}, {"code", "E42"}, {"data", BridgeObject{{"why", "test"}}}}));
  auto bare = exchange(R"({"type":"call","id":2,"plugin":"Test","method":"bare"})");
  EXPECT_EQ(*bare.find("error")->asObject(), (BridgeObject{{"message", "No code"}}));
}

TEST_F(RouterFixture, KeptEventsWaitForTheFirstListenerOthersAreLost) {
  // All three events are sent while nobody listens. The retention of each decides whether it waits
  // for a listener or is gone.
  bridge.sendEvent("Test", "kept", BridgeObject{{"n", 1}}, Retention::untilConsumed);
  bridge.sendEvent("Test", "kept", BridgeObject{{"n", 2}}, Retention::untilConsumed);
  bridge.sendEvent("Test", "lost", BridgeObject{{"n", 3}}, Retention::none);
  std::size_t before = connection->size();
  bridge.router().receive(id, R"({"type":"listen","id":"l1","plugin":"Test","event":"kept"})");
  bridge.router().receive(id, R"({"type":"listen","id":"l2","plugin":"Test","event":"lost"})");
  auto messages = connection->waitFor(before + 4);
  ASSERT_EQ(messages.size(), before + 4);
  // The listen request is answered first and the held events follow in the order they were sent:
  // answer to l1, n = 1, n = 2, answer to l2.
  EXPECT_EQ(type(messages[before]), "resolve");
  EXPECT_EQ(*messages[before + 1].find("data")->asObject(), (BridgeObject{{"n", 1}}));
  EXPECT_EQ(*messages[before + 2].find("data")->asObject(), (BridgeObject{{"n", 2}}));
  EXPECT_EQ(type(messages[before + 3]), "resolve");  // l2: nothing held for "lost"

  // A second listener (another connection) gets no replay: the events were consumed.
  auto other = std::make_shared<RecordingConnection>();
  auto otherId = bridge.router().open(other);
  bridge.router().receive(otherId, R"({"type":"listen","id":1,"plugin":"Test","event":"kept"})");
  // receive() has written everything it sends when it returns.
  EXPECT_EQ(other->size(), 2u);

  // Events reach every listening connection; after unlisten, not that one.
  bridge.router().receive(id, R"({"type":"unlisten","id":"u1","plugin":"Test","event":"kept"})");
  connection->waitFor(before + 5);
  bridge.sendEvent("Test", "kept", BridgeObject{{"n", 4}}, Retention::none);
  // sendEvent() has written the event to every listener when it returns.
  EXPECT_EQ(other->size(), 3u);
  EXPECT_EQ(connection->size(), before + 5);
}

TEST_F(RouterFixture, SystemActionsAnswerWithTheirOutcome) {
  // run() takes the error text first: none resolves the message, a text rejects it with that text.
  // It is called on an rvalue, so a completion is used up by running it.
  bridge.router().systemActions().add("ping", [](const BridgeObject&, SystemActions::Done done) {
    std::move(done).run(std::nullopt, std::nullopt);
  });
  bridge.router().systemActions().add("refuse", [](const BridgeObject&, SystemActions::Done done) {
    std::move(done).run("bad fields", std::nullopt);
  });
  EXPECT_EQ(type(exchange(R"({"type":"system","id":1,"action":"ping"})")), "resolve");
  auto refused = exchange(R"({"type":"system","id":2,"action":"refuse"})");
  EXPECT_EQ(field(*refused.find("error")->asObject(), "message"), "bad fields");
  auto unknown = exchange(R"({"type":"system","id":3,"action":"fly"})");
  EXPECT_EQ(field(*unknown.find("error")->asObject(), "message"), "Unknown system action \"fly\"");
}

TEST_F(RouterFixture, AnApplicationsConnectionCannotSendSystemActions) {
  std::atomic<int> ran{0};
  bridge.router().systemActions().add("ping", [&](const BridgeObject&, SystemActions::Done done) {
    ++ran;
    std::move(done).run(std::nullopt, std::nullopt);
  });
  auto app = std::make_shared<RecordingConnection>();
  // The role is fixed when the connection is opened. The fixture's connection names none, and its
  // system actions are accepted.
  auto appId = bridge.router().open(app, ConnectionRole::application);
  // Lets the ready message arrive first, so that the counts taken in the loop below start after
  // it.
  app->waitFor(1);
  // Known, unknown and malformed actions alike: refused before any handler.
  for (const char* text : {R"({"type":"system","id":1,"action":"ping"})", R"({"type":"system","id":2,"action":"fly"})",
                           R"({"type":"system","id":3})"}) {
    std::size_t before = app->size();
    bridge.router().receive(appId, text);
    auto answer = app->waitFor(before + 1).at(before);
    EXPECT_EQ(type(answer), "reject") << text;
    EXPECT_EQ(field(*answer.find("error")->asObject(), "message"),
              "System actions are accepted only from the device (the host page), not from the application")
        << text;
  }
  // "ping" is registered, so a count of zero shows that the refusal came from the role and not
  // from a missing action.
  EXPECT_EQ(ran.load(), 0);
  // Its calls still work, and the device's system actions too.
  std::size_t before = app->size();
  bridge.router().receive(appId, R"({"type":"call","id":4,"plugin":"Test","method":"echo","options":{"value":"x"}})");
  EXPECT_EQ(type(app->waitFor(before + 1).at(before)), "resolve");
  EXPECT_EQ(type(exchange(R"({"type":"system","id":5,"action":"ping"})")), "resolve");
  EXPECT_EQ(ran.load(), 1);
}

TEST_F(RouterFixture, AnswersAfterTheConnectionClosedAreDropped) {
  bridge.router().receive(id, R"({"type":"call","id":9,"plugin":"Test","method":"hold"})");
  auto held = plugin->waitHeld(1);
  ASSERT_EQ(held.size(), 1u);
  std::size_t before = connection->size();
  bridge.router().close(id);
  // Closing ends the call for the router although the plugin still holds it, so the late resolve()
  // below has nowhere to write.
  EXPECT_EQ(bridge.router().openCallCount(), 0u);
  held[0]->resolve();
  EXPECT_EQ(connection->size(), before);
}

// A call whose last holder lets go unanswered is rejected by the bridge, once.
TEST_F(RouterFixture, CallsDroppedWithoutAnAnswerAreRejectedByTheBridge) {
  std::vector<std::string> log;
  std::mutex logMutex;
  // The sink refers to local variables, so it has to be replaced again before they go out of
  // scope. It locks because the line may be written by the worker that lets go of the call.
  auto previous = BridgeLog::setSink([&](const std::string& line) {
    std::lock_guard lock(logMutex);
    log.push_back(line);
  });
  bridge.router().receive(id, R"({"type":"call","id":"f","plugin":"Test","method":"forget"})");
  // "forget" is not a quick method, so its rejection can come from a worker after receive() has
  // returned.
  auto answers = waitForAnswers("f", 1);
  EXPECT_TRUE(bridge.router().waitUntilNoOpenCalls(1s));
  BridgeLog::setSink(previous);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(type(answers[0]), "reject");
  EXPECT_EQ(errorOf(answers[0]), (BridgeObject{{"message", BridgeCall::droppedMessage}, {"code", "DROPPED"}}));
  std::lock_guard lock(logMutex);
  // One dropped call gives one log line, and that line names the plugin and the method.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("(Test.forget)"), std::string::npos) << log[0];
}

TEST_F(RouterFixture, CallsHeldByAPluginThatIsDestroyedAreRejectedByTheBridge) {
  bridge.router().receive(id, R"({"type":"call","id":1,"plugin":"Test","method":"hold"})");
  bridge.router().receive(id, R"({"type":"call","id":2,"plugin":"Test","method":"hold"})");
  // The returned copy is thrown away on purpose. Keeping it would give the calls another owner,
  // and destroying the plugin would no longer drop them.
  plugin->waitHeld(2);
  // Dropped calls are logged; the empty sink keeps these expected lines out of the test output.
  auto previous = BridgeLog::setSink([](const std::string&) {});
  // The fixture's share has to go first, or unloadPlugins() would leave the plugin alive with its
  // held calls still open.
  plugin.reset();
  bridge.unloadPlugins();  // the last owner of the plugin: its held calls go with it
  // The answers are looked up by id and not by position, so the order in which the two calls are
  // released does not matter.
  for (int callId : {1, 2}) {
    auto answers = waitForAnswers(callId, 1);  // the worker may let go of the plugin a moment later
    ASSERT_EQ(answers.size(), 1u) << callId;
    EXPECT_EQ(errorOf(answers[0]).getString("code"), "DROPPED");
  }
  EXPECT_TRUE(bridge.router().waitUntilNoOpenCalls(1s));
  BridgeLog::setSink(previous);
}

TEST_F(RouterFixture, CallsThatArriveAfterShutdownAreRejectedByTheBridge) {
  bridge.router().shutdown();
  auto previous = BridgeLog::setSink([](const std::string&) {});
  // One method that would go to a worker and one that would run right here: after shutdown both
  // are rejected alike. Id 1 serves twice because the first rejection has ended that call.
  for (const char* method : {"echo", "quickEcho"}) {
    auto answer = exchange(std::string(R"({"type":"call","id":1,"plugin":"Test","method":")") + method + "\"}");
    EXPECT_EQ(type(answer), "reject") << method;
    EXPECT_EQ(errorOf(answer).getString("code"), "DROPPED") << method;
  }
  BridgeLog::setSink(previous);
  EXPECT_EQ(bridge.router().openCallCount(), 0u);
}

// A quick method runs on the thread that hands the call in and has answered
// when receive() returns; any other runs on a worker, so that a slow one
// never holds up the transport.
TEST_F(RouterFixture, QuickMethodsRunOnTheReceivingThreadOthersOnAWorker) {
  struct Row {
    const char* method;
    bool onReceivingThread;
    const char* reason;
  };
  const Row rows[] = {
      {"quickWhere", true, "declared quick: no hand-off to a worker and back"},
      {"where", false, "not declared quick: it may block, so a worker runs it"},
  };
  // Has to be set before the first call, as the plugin compares its own thread with this one.
  plugin->receiving = std::this_thread::get_id();
  // Hides the fixture's connection id, which is why receive() below is given this->id.
  int id = 0;
  for (const Row& row : rows) {
    ++id;
    std::size_t before = connection->size();
    bridge.router().receive(this->id, std::string(R"({"type":"call","id":)") + std::to_string(id) +
                                          R"(,"plugin":"Test","method":")" + row.method + "\"}");
    // Checked for the quick method alone. The worker's answer may or may not have arrived by now,
    // so a count for it would depend on timing.
    if (row.onReceivingThread) {
      EXPECT_EQ(connection->size(), before + 1) << row.reason;
    }
    auto answers = waitForAnswers(BridgeValue(id), 1);
    ASSERT_EQ(answers.size(), 1u) << row.reason;
    EXPECT_EQ(type(answers[0]), "resolve") << row.reason;
    auto* data = answers[0].find("data");
    ASSERT_TRUE(data && data->asObject()) << row.reason;
    // The default is the opposite of what is expected, so an answer without the key fails instead
    // of passing by accident.
    EXPECT_EQ(data->asObject()->getBool("onReceivingThread", !row.onReceivingThread), row.onReceivingThread) << row.reason;
  }
  EXPECT_TRUE(bridge.router().waitUntilNoOpenCalls(5s));
}

// The id is free as soon as its last answer has arrived: reusing it at once
// is never refused.
TEST_F(RouterFixture, AnIdIsFreeAgainTheMomentItsLastAnswerArrives) {
  // "echo" runs on a worker, so this thread can send the id again while that worker is still
  // finishing the previous answer. The gap is short, hence the many rounds: one refusal in any of
  // them fails the test.
  for (int round = 0; round < 2000; ++round) {
    std::size_t before = connection->size();
    bridge.router().receive(id, R"({"type":"call","id":1,"plugin":"Test","method":"echo"})");
    auto messages = connection->waitFor(before + 1);
    // Guards the index below in case the wait ended without a new message.
    ASSERT_GT(messages.size(), before) << "round " << round;
    ASSERT_EQ(type(messages[before]), "resolve") << "round " << round << ": " << toJson(messages[before]);
  }
  EXPECT_TRUE(bridge.router().waitUntilNoOpenCalls(1s));
}

// Listen, unlisten and system messages answer only themselves: one that
// carries an open call's id is refused and the call stays open.
TEST_F(RouterFixture, OtherMessagesWithAnOpenCallsIdAreRefused) {
  bridge.router().systemActions().add(
      "ping", [](const BridgeObject&, SystemActions::Done done) { std::move(done).run(std::nullopt, std::nullopt); });
  bridge.router().receive(id, R"({"type":"call","id":5,"plugin":"Test","method":"hold"})");
  auto held = plugin->waitHeld(1);
  const char* messages[] = {
      R"({"type":"listen","id":5,"plugin":"Test","event":"e"})",
      R"({"type":"unlisten","id":5,"plugin":"Test","event":"e"})",
      R"({"type":"system","id":5,"action":"ping"})",
      R"({"type":"call","id":5,"plugin":"Test","method":"echo"})",
  };
  for (const char* text : messages) {
    SCOPED_TRACE(text);
    auto answer = exchange(text);
    EXPECT_EQ(type(answer), "error");
    EXPECT_EQ(field(answer, "message"), "Call id 5 is already open");
  }
  EXPECT_EQ(bridge.router().openCallCount(), 1u);
  // The refusals themselves do not carry the id 5. If they did, the caller could take one for the
  // answer to its open call.
  EXPECT_TRUE(messagesFor(*connection, 5).empty());
  held[0]->resolve(BridgeObject{{"done", true}});
  // No wait is needed: the call is answered on this thread, and the message is written by the time
  // resolve() returns.
  auto answers = messagesFor(*connection, 5);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(*answers[0].find("data")->asObject(), (BridgeObject{{"done", true}}));
  // A system message's id is open until its action answers.
  SystemActions::Done pending;
  bridge.router().systemActions().add("later",
                                      [&](const BridgeObject&, SystemActions::Done done) { pending = std::move(done); });
  bridge.router().receive(id, R"({"type":"system","id":6,"action":"later"})");
  EXPECT_EQ(type(exchange(R"({"type":"listen","id":6,"plugin":"Test","event":"e"})")), "error");
  std::move(pending).run(std::nullopt, std::nullopt);
  EXPECT_EQ(type(exchange(R"({"type":"listen","id":6,"plugin":"Test","event":"e"})")), "resolve");
}

TEST_F(RouterFixture, ASystemActionThatDropsItsCompletionIsRejectedByTheBridge) {
  // The completion is a parameter taken by value, so it is destroyed unused when the handler
  // returns. That ends the message with a rejection and leaves no id open.
  bridge.router().systemActions().add("lose", [](const BridgeObject&, SystemActions::Done) {});
  auto previous = BridgeLog::setSink([](const std::string&) {});
  auto answer = exchange(R"({"type":"system","id":1,"action":"lose"})");
  BridgeLog::setSink(previous);
  EXPECT_EQ(errorOf(answer).getString("code"), "DROPPED");
  EXPECT_EQ(bridge.router().openCallCount(), 0u);
}

// Events kept for a listener that never comes are bounded per name: the most
// recent are kept, in order.
TEST_F(RouterFixture, KeptEventsAreBoundedPerNameKeepingTheMostRecent) {
  std::vector<std::string> log;
  auto previous = BridgeLog::setSink([&](const std::string& line) { log.push_back(line); });
  // Has to be larger than the limit per name, or nothing would be dropped and there would be no
  // notice to count.
  const int sent = 1000;
  for (int n = 0; n < sent; ++n) bridge.sendEvent("Test", "kept", BridgeObject{{"n", n}}, Retention::untilConsumed);
  bridge.sendEvent("Test", "other", BridgeObject{{"n", -1}}, Retention::untilConsumed);
  BridgeLog::setSink(previous);
  // The extra one is the event named "other": a name that is full takes no room from another.
  EXPECT_EQ(bridge.router().heldEventCount(), BridgeRouter::maxHeldEventsPerName + 1);
  EXPECT_EQ(log.size(), 1u);  // one notice per name, not one per event dropped

  std::size_t before = connection->size();
  bridge.router().receive(id, R"({"type":"listen","id":"l","plugin":"Test","event":"kept"})");
  auto messages = connection->messages();
  // One answer to listen, then the held events. receive() has written them all, so the messages
  // are read without waiting.
  ASSERT_EQ(messages.size(), before + 1 + BridgeRouter::maxHeldEventsPerName);
  // The oldest events were dropped, so the replay starts at n = sent - limit and counts up. With a
  // limit of 100, for example, it would run from 900 to 999.
  for (std::size_t i = 0; i < BridgeRouter::maxHeldEventsPerName; ++i)
    EXPECT_EQ(messages[before + 1 + i].find("data")->asObject()->getInt("n"),
              sent - static_cast<int>(BridgeRouter::maxHeldEventsPerName) + static_cast<int>(i));
  // Listening to one name takes the events of that name only.
  EXPECT_EQ(bridge.router().heldEventCount(), 1u);  // "other" still waits
}

TEST_F(RouterFixture, CancelRejectsAnOpenCallOnceAndStopsItsWork) {
  bridge.router().receive(id, R"({"type":"call","id":"c","plugin":"Test","method":"hold"})");
  auto held = plugin->waitHeld(1);
  std::atomic<int> handlerRuns{0};
  // The handler is registered after the call has arrived and before the cancel is sent.
  held[0]->onCancel([&] { ++handlerRuns; });
  bridge.router().receive(id, R"({"type":"cancel","id":"c"})");
  EXPECT_TRUE(held[0]->isCancelled());
  // The handler has run by the time receive() returns, so it can be checked without a wait.
  EXPECT_EQ(handlerRuns.load(), 1);
  held[0]->resolve();  // the plugin's late answer is dropped
  bridge.router().receive(id, R"({"type":"cancel","id":"c"})");  // finished: ignored
  auto answers = messagesFor(*connection, "c");
  // Three things could have answered: the cancel, the late resolve() and the second cancel. Only
  // the first one did.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(type(answers[0]), "reject");
  EXPECT_EQ(errorOf(answers[0]), (BridgeObject{{"message", BridgeCall::canceledMessage}, {"code", "CANCELED"}}));
  EXPECT_EQ(bridge.router().openCallCount(), 0u);
  EXPECT_EQ(handlerRuns.load(), 1);
}

TEST_F(RouterFixture, CancelOfAnUnknownIdOrOfAListenIsIgnored) {
  // Counted before the cancels, so a message written for either of them would make the total below
  // one too many.
  std::size_t before = connection->size();
  bridge.router().receive(id, R"({"type":"cancel","id":404})");
  bridge.router().receive(id, R"({"type":"cancel","id":"nothing"})");
  // cancel() is done when receive() returns: the next message is the echo's answer.
  auto answer = exchange(R"({"type":"call","id":1,"plugin":"Test","method":"echo"})");
  EXPECT_EQ(type(answer), "resolve");
  EXPECT_EQ(connection->size(), before + 1);
  // An unknown id is ignored because its call may simply have finished, but a cancel without an id
  // is a malformed message.
  EXPECT_EQ(type(exchange(R"({"type":"cancel"})")), "error");  // no id
}

TEST_F(RouterFixture, ClosingAConnectionCancelsItsOpenCalls) {
  bridge.router().receive(id, R"({"type":"call","id":1,"plugin":"Test","method":"hold"})");
  auto held = plugin->waitHeld(1);
  bool stopped = false;
  // close() runs the handler before it returns, so the flag can be read straight after.
  held[0]->onCancel([&] { stopped = true; });
  std::size_t before = connection->size();
  bridge.router().close(id);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(held[0]->isCancelled());
  EXPECT_EQ(connection->size(), before);  // the connection is gone: nothing is written to it
  EXPECT_EQ(bridge.router().openCallCount(), 0u);
}

// An answer that comes after the router and its bridge are gone is dropped
// (under ASan: without touching freed memory).
TEST(RouterLifetime, AnswersAfterShutdownAreDroppedSafely) {
  // Built without the fixture, because the bridge has to be destroyed in the middle of the test
  // while the plugin and the connection live on.
  auto plugin = std::make_shared<TestPlugin>();
  auto connection = std::make_shared<RecordingConnection>();
  // Declared outside the inner block, so the calls outlive the bridge and the router they came
  // from.
  std::vector<BridgeCallPtr> held;
  {
    Bridge bridge{AppConfiguration{}, {[&] { return plugin; }}};
    bridge.loadPlugins(nullptr);
    auto id = bridge.router().open(connection);
    bridge.router().receive(id, R"({"type":"call","id":1,"plugin":"Test","method":"hold"})");
    bridge.router().receive(id, R"({"type":"call","id":2,"plugin":"Test","method":"hold"})");
    held = plugin->waitHeld(2);
  }
  // Counted only now that the bridge is gone, so anything written while it was being torn down
  // does not matter.
  std::size_t before = connection->size();
  held[0]->resolve();
  auto previous = BridgeLog::setSink([](const std::string&) {});
  // Call 1 has been answered above, call 2 has not. Both lists own the calls, so call 2 is
  // released only when the second of them is cleared.
  held.clear();
  plugin->held.clear();  // released unanswered: the bridge's rejection has nowhere to go
  BridgeLog::setSink(previous);
  EXPECT_EQ(connection->size(), before);
}

// A connection that calls the router from send() would deadlock if the
// router sent while holding its lock.
class ReentrantConnection : public Connection {
 public:
  void send(std::string message) override {
    // The lock is taken again on the sending thread. The count itself is of no interest.
    if (router) (void)router->openCallCount();
    recorded.send(std::move(message));
  }
  // Not owned. Has to be set before the connection is opened, since opening already sends
  // messages; while it is null, send() just records.
  BridgeRouter* router = nullptr;
  RecordingConnection recorded;
};

TEST_F(RouterFixture, NothingIsSentWhileTheRouterHoldsItsLock) {
  auto reentrant = std::make_shared<ReentrantConnection>();
  reentrant->router = &bridge.router();
  // A greeting supplies messages for a newly opened connection, so it is added before `reentrant`
  // is opened.
  bridge.router().addGreeting([] { return std::vector<BridgeObject>{BridgeObject{{"type", "ui"}}}; });
  auto other = bridge.router().open(reentrant);
  // Sent before anyone listens, so it is held and goes out during the listen below. The event two
  // lines on is delivered directly, which makes two separate sending paths.
  bridge.sendEvent("Test", "kept", BridgeObject{}, Retention::untilConsumed);
  bridge.router().receive(other, R"({"type":"listen","id":1,"plugin":"Test","event":"kept"})");
  bridge.sendEvent("Test", "kept", BridgeObject{}, Retention::none);
  bridge.router().broadcast(BridgeObject{{"type", "ui"}});
  bridge.router().receive(other, R"({"type":"call","id":2,"plugin":"Test","method":"echo"})");
  bridge.router().receive(other, "junk");
  // ready, greeting, listen answer, held event, event, broadcast, echo answer, error
  EXPECT_EQ(reentrant->recorded.waitFor(8).size(), 8u);
}

namespace {

// Counts the router's quiet notifications; waitFor() waits up to 5 s.
struct QuietCount {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  void add() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  // Returns the actual count, even after a timeout. Comparing it for equality therefore catches a
  // notification too many as well as one too few.
  int waitFor(int wanted) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 5s, [&] { return count >= wanted; });
    return count;
  }
  // For moments when the notification must already have come, or must not have come at all;
  // waiting would blur the two.
  int now() {
    std::lock_guard lock(mutex);
    return count;
  }
};

}  // namespace

TEST_F(RouterFixture, TheQuietObserverHearsEachTimeTheLastOpenCallEnds) {
  QuietCount quiet;
  // The observer refers to a local that is destroyed before the fixture's bridge, so the calls
  // made here have to end within the test.
  bridge.router().setQuietObserver([&] { quiet.add(); });

  EXPECT_EQ(type(exchange(R"({"type":"call","id":1,"plugin":"Test","method":"echo"})")), "resolve");
  // The worker may send the answer before it notifies, so having the answer does not mean that the
  // count has changed yet.
  EXPECT_EQ(quiet.waitFor(1), 1);
  // A streamed call is open until its last answer.
  bridge.router().receive(id, R"({"type":"call","id":2,"plugin":"Test","method":"stream"})");
  ASSERT_EQ(waitForAnswers(BridgeValue(2), 4).size(), 4u);
  EXPECT_EQ(quiet.waitFor(2), 2);

  // Two open at once: told when the second ends, not the first. Answered
  // here, so the notification has come by the time resolve() returns.
  bridge.router().receive(id, R"({"type":"call","id":3,"plugin":"Test","method":"hold"})");
  bridge.router().receive(id, R"({"type":"call","id":4,"plugin":"Test","method":"hold"})");
  auto held = plugin->waitHeld(2);
  ASSERT_EQ(held.size(), 2u);
  held[0]->resolve();
  // One of the two calls is still open, so the count stays where it was.
  EXPECT_EQ(quiet.now(), 2);
  held[1]->resolve();
  EXPECT_EQ(quiet.now(), 3);

  // A connection closed with a call open ends it; its late answer is not a second end.
  bridge.router().receive(id, R"({"type":"call","id":5,"plugin":"Test","method":"hold"})");
  // The plugin's list still holds the two earlier calls, so the new one is the third, at index 2.
  held = plugin->waitHeld(3);
  ASSERT_EQ(held.size(), 3u);
  bridge.router().close(id);
  // Closing ends the only open call and is told like any other end: 3 + 1 = 4.
  EXPECT_EQ(quiet.now(), 4);
  held[2]->resolve();
  EXPECT_EQ(quiet.now(), 4);
}
