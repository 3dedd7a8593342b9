// The router fed any lines, as the stdio transport would feed it: every line
// gets exactly one final message for it, and nothing is ever answered twice.
//
// Each input is split into lines, fed one at a time to a fresh connection of
// one long-lived bridge whose only plugin ("Toy") answers in every way a
// plugin can: once, with a stream of keep-alive answers, twice (the second
// must be dropped), from another thread. After each line the harness waits
// until the plugin's handlers are idle, then checks what came back:
//   - a line that is no message (not JSON, not an object, no or unknown
//     "type", no usable "id", fields of the wrong kind): exactly one "error";
//   - a call, listen, unlisten or system message with a usable id and the
//     fields it needs: exactly one last answer (a resolve without keepAlive,
//     or a reject) carrying that id, after any keep-alive resolves of it, and
//     no "error";
//   - "cancel": nothing, or one "error" while the router does not know it.
// Input is capped at kMaxInput bytes to keep each run quick.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/Bridge.h"
#include "bridge/BridgeJson.h"
#include "bridge/BridgeRouter.h"
#include "bridge/Connection.h"
#include "bridge/SystemActions.h"
#include "bridge/NativePlugin.h"
#include "fuzz/FuzzCheck.h"

using namespace bridge;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxInput = 4096;
constexpr std::size_t kMaxLines = 24;

// Handlers still running, so that the harness knows when every answer a line
// caused has been given.
std::atomic<int> busy{0};

struct BusyScope {
  BusyScope() { ++busy; }
  ~BusyScope() { --busy; }
};

class ToyPlugin : public NativePlugin {
 public:
  ToyPlugin() : NativePlugin("ToyPlugin", "Toy") {
    auto method = [](const char* name, ReturnType type, Handler handler) {
      return MethodEntry{{name, type}, [handler = std::move(handler)](const BridgeCallPtr& call) {
                           BusyScope scope;
                           handler(call);
                         }};
    };
    setMethods({
        method("echo", ReturnType::promise, [](const BridgeCallPtr& call) { call->resolve(call->options()); }),
        method("none", ReturnType::promise, [](const BridgeCallPtr& call) { call->resolve(); }),
        method("fail", ReturnType::promise,
               [](const BridgeCallPtr& call) { call->reject("It failed", "E_TOY", std::nullopt, BridgeObject{{"n", 1}}); }),
        method("unimpl", ReturnType::promise, [](const BridgeCallPtr& call) { call->unimplemented(); }),
        method("stream", ReturnType::callback,
               [](const BridgeCallPtr& call) {
                 call->setKeepAlive(true);
                 for (int i = 0; i < 3; ++i) call->resolve(BridgeObject{{"chunk", i}});
                 call->setKeepAlive(false);
                 call->resolve(BridgeObject{{"chunk", ""}});
               }),
        method("twice", ReturnType::promise,
               [](const BridgeCallPtr& call) {
                 call->resolve();
                 call->resolve(BridgeObject{{"again", true}});
                 call->reject("and a reject");
               }),
        method("streamThenReject", ReturnType::callback,
               [](const BridgeCallPtr& call) {
                 call->setKeepAlive(true);
                 call->resolve();
                 call->reject("stream failed");
                 call->resolve();
               }),
        method("elsewhere", ReturnType::promise,
               [](const BridgeCallPtr& call) {
                 std::thread other([call] { call->resolve(BridgeObject{{"from", "another thread"}}); });
                 other.join();
               }),
    });
  }
};

// Keeps every message the router sends, in order.
class Recorder : public Connection {
 public:
  void send(std::string message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    changed_.notify_all();
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }
  std::vector<std::string> since(std::size_t first) {
    std::lock_guard lock(mutex_);
    return {messages_.begin() + static_cast<std::ptrdiff_t>(first), messages_.end()};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

Bridge& theBridge() {
  static Bridge* bridge = [] {
    auto* created = new Bridge(AppConfiguration{}, {[] { return std::make_shared<ToyPlugin>(); }});
    created->loadPlugins(nullptr);
    created->router().systemActions().add("ping", [](const BridgeObject&, SystemActions::Done done) {
      std::move(done).run(std::nullopt, std::nullopt);
    });
    return created;
  }();
  return *bridge;
}

enum class Expect { error, answer, errorOrNothing };

const std::string* stringField(const BridgeObject& object, std::string_view key) {
  const BridgeValue* value = object.find(key);
  return value ? value->asString() : nullptr;
}

// What the router must send for one line, and the id its answer carries.
Expect expectationFor(std::string_view line, BridgeValue& id) {
  auto parsed = parseJson(line);
  if (!parsed || !parsed->isObject()) return Expect::error;
  const BridgeObject& message = *parsed->asObject();
  const std::string* type = stringField(message, "type");
  if (!type) return Expect::error;
  if (*type == "cancel") return Expect::errorOrNothing;
  if (*type != "call" && *type != "listen" && *type != "unlisten" && *type != "system") return Expect::error;
  const BridgeValue* idValue = message.find("id");
  if (!idValue || !(idValue->isString() || idValue->isInteger())) return Expect::error;
  id = *idValue;
  if (*type == "system") return Expect::answer;  // a missing or unknown action is rejected
  if (*type == "call") {
    if (!stringField(message, "plugin") || !stringField(message, "method")) return Expect::error;
    const BridgeValue* options = message.find("options");
    if (options && !options->isNull() && !options->isObject()) return Expect::error;
    return Expect::answer;
  }
  return stringField(message, "plugin") && stringField(message, "event") ? Expect::answer : Expect::error;
}

struct Sent {
  std::string type;
  BridgeValue id;
  bool keepAlive = false;
  bool last() const { return type == "error" || type == "reject" || (type == "resolve" && !keepAlive); }
};

Sent read(const std::string& text) {
  auto parsed = parseJson(text);
  FUZZ_CHECK(parsed.ok() && parsed->isObject(), "the router sent a message that is not a JSON object: " + fuzzcheck::show(text));
  const BridgeObject& message = *parsed->asObject();
  Sent sent;
  const std::string* type = stringField(message, "type");
  FUZZ_CHECK(type != nullptr, "a message without a type: " + fuzzcheck::show(text));
  sent.type = *type;
  if (auto* id = message.find("id")) sent.id = *id;
  if (auto* keepAlive = message.find("keepAlive"); keepAlive && keepAlive->asBool()) sent.keepAlive = *keepAlive->asBool();
  return sent;
}

// Waits (bounded) until the line's last message is there and every handler
// has returned.
void settle(Recorder& recorder, std::size_t before, Expect expect) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  auto answered = [&] {
    if (expect == Expect::errorOrNothing) return true;
    for (auto& text : recorder.since(before))
      if (read(text).last()) return true;
    return false;
  };
  while (!(answered() && busy.load() == 0 && theBridge().router().openCallCount() == 0)) {
    FUZZ_CHECK(std::chrono::steady_clock::now() < deadline, "a line was never answered");
    std::this_thread::yield();
  }
}

void checkLine(std::string_view line, Expect expect, const BridgeValue& id, const std::vector<std::string>& sent) {
  std::size_t lastCount = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    Sent message = read(sent[i]);
    std::string context = "line " + fuzzcheck::show(line) + " got " + fuzzcheck::show(sent[i]);
    FUZZ_CHECK(message.type != "event" && message.type != "ui" && message.type != "ready", "unexpected " + context);
    if (message.last()) ++lastCount;
    FUZZ_CHECK(lastCount <= 1, "a second last message: " + context);
    FUZZ_CHECK(!message.last() || i + 1 == sent.size(), "messages after the last one: " + context);
    switch (expect) {
      case Expect::error:
        FUZZ_CHECK(message.type == "error", "expected one \"error\": " + context);
        break;
      case Expect::errorOrNothing:
        FUZZ_CHECK(message.type == "error", "expected nothing or one \"error\": " + context);
        break;
      case Expect::answer:
        FUZZ_CHECK(message.type == "resolve" || message.type == "reject", "expected an answer: " + context);
        FUZZ_CHECK(message.id == id, "an answer for another id: " + context);
        break;
    }
  }
  if (expect != Expect::errorOrNothing)
    FUZZ_CHECK(lastCount == 1, "line " + fuzzcheck::show(line) + " got no last message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  BridgeRouter& router = theBridge().router();
  auto recorder = std::make_shared<Recorder>();
  auto connection = router.open(recorder);
  FUZZ_CHECK(recorder->size() == 1 && read(recorder->since(0).at(0)).type == "ready", "\"ready\" comes first");

  std::size_t lines = 0;
  while (!input.empty() && lines++ < kMaxLines) {
    std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    BridgeValue id;
    Expect expect = expectationFor(line, id);
    std::size_t before = recorder->size();
    router.receive(connection, line);
    settle(*recorder, before, expect);
    checkLine(line, expect, id, recorder->since(before));
  }
  router.close(connection);
  return 0;
}
