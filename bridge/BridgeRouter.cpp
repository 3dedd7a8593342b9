#include "bridge/BridgeRouter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "bridge/Bridge.h"
#include "bridge/BridgeCall.h"
#include "bridge/BridgeJson.h"
#include "bridge/BridgeLog.h"
#include "bridge/NativePlugin.h"
#include "bridge/WorkerPool.h"

namespace bridge {

std::string quoteForError(std::string_view input) {
  if (input.size() <= BridgeRouter::maxQuotedInput) return std::string(input);
  std::size_t cut = BridgeRouter::maxQuotedInput;
  // Do not split a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(input[cut]) & 0xC0) == 0x80) --cut;
  return std::string(input.substr(0, cut)) + "...";
}

// One connection. Its tables are guarded by the router's mutex; its outbox
// by its own, so that messages queued in order under the router's lock are
// written after that lock has gone.
struct BridgeRouter::ConnectionState {
  enum class OpenKind { call, system };
  struct OpenEntry {
    OpenKind kind;
    std::weak_ptr<BridgeCall> call;  // empty until the call exists
  };

  ConnectionId id = 0;
  std::shared_ptr<Connection> connection;
  ConnectionRole role = ConnectionRole::device;  // set at open(), then read only
  bool closed = false;                        // router's mutex
  std::set<std::string> listeners;            // plugin + '\n' + event; router's mutex
  std::map<std::string, OpenEntry> open;      // JSON text of the ids; router's mutex

  // Queues a message (under the router's lock, which orders it with the
  // tables); returns its number for flush().
  std::uint64_t post(std::string message) {
    std::vector<std::string> pieces;
    pieces.push_back(std::move(message));
    return post(std::move(pieces), Kind::other);
  }
  // An answer, in pieces (Connection::sendPieces).
  std::uint64_t postAnswer(std::vector<std::string> pieces) { return post(std::move(pieces), Kind::answer); }

  // Writes queued messages until message `number` has been written. One
  // thread writes at a time, in order; the others wait for their message.
  void flush(std::uint64_t number) {
    std::unique_lock lock(outMutex_);
    while (written_ < number) {
      if (writing_) {
        written_changed_.wait(lock);
        continue;
      }
      writing_ = true;
      while (!outbox_.empty()) {
        Outgoing message = std::move(outbox_.front());
        outbox_.pop_front();
        lock.unlock();
        if (message.kind == Kind::answer)
          connection->sendPieces(std::move(message.pieces));
        else
          connection->send(std::move(message.pieces.front()));
        lock.lock();
        ++written_;
        written_changed_.notify_all();
      }
      writing_ = false;
      written_changed_.notify_all();
    }
  }

 private:
  std::mutex outMutex_;
  std::condition_variable written_changed_;
  enum class Kind { answer, other };
  struct Outgoing {
    std::vector<std::string> pieces;
    Kind kind;
  };
  std::uint64_t post(std::vector<std::string> pieces, Kind kind) {
    std::lock_guard lock(outMutex_);
    outbox_.push_back(Outgoing{std::move(pieces), kind});
    return ++posted_;
  }
  std::deque<Outgoing> outbox_;
  bool writing_ = false;
  std::uint64_t posted_ = 0, written_ = 0;
};

struct BridgeRouter::State {
  struct HeldEvents {
    std::deque<std::string> messages;  // oldest first
    bool overflowLogged = false;
  };

  mutable std::mutex mutex;
  std::condition_variable callsChanged;
  std::map<ConnectionId, std::shared_ptr<ConnectionState>> connections;
  std::map<std::string, HeldEvents> held;  // by listener key
  std::size_t heldCount = 0;
  std::vector<Greeting> greetings;
  CallObserver observer;  // set before the first connection opens, then only read
  QuietObserver quietObserver;  // likewise
  ConnectionId nextConnection = 1;
  // Ids taken into an open table and not yet freed, plus last answers freed
  // but still being written.
  std::size_t openCalls = 0;
  // shutdown() has begun: quick calls are dropped like those for workers.
  std::atomic<bool> shutDown{false};

  // Tells the quiet observer, outside the lock, when none is left open.
  void callFinished() {
    bool quiet = false;
    {
      std::lock_guard lock(mutex);
      --openCalls;
      quiet = openCalls == 0;
      callsChanged.notify_all();
    }
    if (quiet && quietObserver) quietObserver();
  }
};

namespace {

std::string listenerKey(std::string_view plugin, std::string_view event) {
  std::string key(plugin);
  key += '\n';
  key += event;
  return key;
}

std::string eventMessage(const std::string& plugin, const std::string& event, const std::optional<BridgeObject>& data) {
  std::string out = "{\"type\":\"event\",\"plugin\":";
  appendJsonString(out, plugin);
  out += ",\"event\":";
  appendJsonString(out, event);
  out += ",\"data\":";
  if (data)
    appendJson(out, *data);
  else
    out += "null";
  out += '}';
  return out;
}

// Strings at least this long that need no escaping, and JSON texts at least
// this long, travel as pieces of their own, moved out of the answer, never
// copied into the envelope.
constexpr std::size_t ownPieceBytes = std::size_t(64) << 10;

std::vector<std::string> resolvePieces(const std::string& idJson, BridgeObject* data, bool keepAlive) {
  std::vector<std::string> pieces(1);
  std::string* out = &pieces.back();
  out->reserve(64);
  *out += "{\"type\":\"resolve\",\"id\":";
  *out += idJson;
  *out += ",\"data\":";
  if (data) {
    *out += '{';
    bool first = true;
    for (const auto& [key, value] : *data) {
      if (!first) *out += ',';
      first = false;
      appendJsonString(*out, key);
      *out += ':';
      const std::string* text = value.asString();
      if (text && text->size() >= ownPieceBytes && isPlainJsonText(*text)) {
        *out += '"';
        pieces.push_back(std::move(*data->find(key)->asString()));
        pieces.emplace_back("\"");
        out = &pieces.back();
      } else if (const BridgeJsonText* json = value.asJsonText(); json && json->text.size() >= ownPieceBytes) {
        pieces.push_back(std::move(data->find(key)->asJsonText()->text));
        pieces.emplace_back();
        out = &pieces.back();
      } else {
        appendJson(*out, value);
      }
    }
    *out += '}';
  } else {
    *out += "null";
  }
  *out += keepAlive ? ",\"keepAlive\":true}" : ",\"keepAlive\":false}";
  return pieces;
}

std::string resolveMessage(const std::string& idJson, const BridgeObject* data, bool keepAlive) {
  std::string out;
  out.reserve(64);
  out += "{\"type\":\"resolve\",\"id\":";
  out += idJson;
  out += ",\"data\":";
  if (data)
    appendJson(out, *data);
  else
    out += "null";
  out += keepAlive ? ",\"keepAlive\":true}" : ",\"keepAlive\":false}";
  return out;
}

std::string rejectMessage(const std::string& idJson, const BridgeRejection& rejection) {
  BridgeObject error{{"message", rejection.message}};
  if (rejection.code) error.set("code", *rejection.code);
  if (rejection.data) error.set("data", *rejection.data);
  std::string out = "{\"type\":\"reject\",\"id\":";
  out += idJson;
  out += ",\"error\":";
  appendJson(out, error);
  out += '}';
  return out;
}

}  // namespace

// The answers of one call or system message. Holds the router's state and
// the connection weakly: once either is gone, answers are dropped.
class BridgeRouter::Responder : public CallResponder {
 public:
  Responder(std::weak_ptr<State> state, std::weak_ptr<ConnectionState> connection, std::string key)
      : state_(std::move(state)), connection_(std::move(connection)), key_(std::move(key)) {}

  void callResolved(const BridgeCall& call, std::optional<BridgeObject> data, bool keepAlive) override {
    settle();
    if (state_.expired() || connection_.expired()) return;
    deliver(call, resolvePieces(key_, data ? &*data : nullptr, keepAlive), keepAlive ? Last::no : Last::yes,
            CallTrace{CallTrace::Kind::resolve, 0, {}, {}, {}, keepAlive, std::nullopt, 0});
  }

  void callRejected(const BridgeCall& call, const BridgeRejection& rejection) override {
    settle();
    if (state_.expired() || connection_.expired()) return;
    std::vector<std::string> pieces;
    pieces.push_back(rejectMessage(key_, rejection));
    deliver(call, std::move(pieces), Last::yes, CallTrace{CallTrace::Kind::reject, 0, {}, {}, {}, false, rejection.code, 0});
  }

  bool waitForRoom(std::size_t below) override {
    auto connection = connection_.lock();
    return connection && connection->connection->waitForRoom(below);
  }

  // The call goes to a worker: its answer is being built (see Connection).
  void started() {
    if (auto connection = connection_.lock()) {
      started_ = true;
      connection->connection->callStarted();
    }
  }
  // Its first answer, or the return of its method: no longer being built.
  void settle() {
    if (!started_ || settled_.exchange(true)) return;
    if (auto connection = connection_.lock()) connection->connection->callSettled();
  }

 private:
  bool started_ = false;  // set before the call goes to a worker
  std::atomic<bool> settled_{false};

  enum class Last { no, yes };

  // The message is built before the router's lock is taken; under it the id
  // leaves the open table (for a last answer) and the message is queued, so
  // a new message with that id is only accepted once this answer is ahead
  // of anything it will be answered with.
  void deliver(const BridgeCall& call, std::vector<std::string> message, Last last, CallTrace trace) {
    auto state = state_.lock();
    auto connection = connection_.lock();
    if (!state || !connection) return;
    trace.bytes = 0;
    for (auto& piece : message) trace.bytes += piece.size();
    std::uint64_t number = 0;
    bool freed = false;
    {
      std::lock_guard lock(state->mutex);
      if (last == Last::yes) freed = connection->open.erase(key_) > 0;
      if (!connection->closed) number = connection->postAnswer(std::move(message));
    }
    if (number && state->observer) {
      trace.connection = connection->id;
      trace.id = key_;
      trace.plugin = call.pluginName();
      trace.method = call.methodName();
      trace.elapsed = std::chrono::steady_clock::now() - received_;
      state->observer(trace);
    }
    if (number) connection->flush(number);
    // Counted as open until written, so that the host does not exit between
    // the two.
    if (freed) state->callFinished();
  }

  std::weak_ptr<State> state_;
  std::weak_ptr<ConnectionState> connection_;
  std::string key_;
  std::chrono::steady_clock::time_point received_ = std::chrono::steady_clock::now();
};

BridgeRouter::BridgeRouter(Bridge& bridge)
    : bridge_(bridge), state_(std::make_shared<State>()), workers_(std::make_unique<WorkerPool>()) {}

BridgeRouter::~BridgeRouter() { shutdown(); }

void BridgeRouter::shutdown() {
  state_->shutDown.store(true);
  workers_->shutdown();
}

std::string BridgeRouter::readyMessage() const {
  BridgeArray plugins;
  for (auto& plugin : bridge_.plugins()) {
    BridgeArray methods;
    for (auto& method : plugin->pluginMethods())
      methods.push_back(BridgeObject{{"name", method.name}, {"rtype", returnTypeName(method.returnType)}});
    plugins.push_back(
        BridgeObject{{"name", plugin->jsName()}, {"id", plugin->identifier()}, {"methods", std::move(methods)}});
  }
  return toJson(BridgeObject{{"type", "ready"}, {"plugins", std::move(plugins)}});
}

BridgeRouter::ConnectionId BridgeRouter::open(std::shared_ptr<Connection> connection, ConnectionRole role) {
  auto connectionState = std::make_shared<ConnectionState>();
  connectionState->connection = std::move(connection);
  connectionState->role = role;
  std::string ready = readyMessage();
  std::uint64_t last = 0;
  ConnectionId id = 0;
  {
    std::lock_guard lock(state_->mutex);
    id = connectionState->id = state_->nextConnection++;
    state_->connections[id] = connectionState;
    // Queued under the lock, so that no broadcast comes before "ready" or
    // between it and the greeting.
    last = connectionState->post(std::move(ready));
    for (auto& greeting : state_->greetings)
      for (auto& message : greeting()) last = connectionState->post(toJson(message));
  }
  connectionState->flush(last);
  return id;
}

void BridgeRouter::close(ConnectionId id) {
  std::vector<std::weak_ptr<BridgeCall>> calls;
  bool quiet = false;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->connections.find(id);
    if (it == state_->connections.end()) return;
    ConnectionState& connection = *it->second;
    connection.closed = true;
    for (auto& [key, entry] : connection.open)
      if (entry.kind == ConnectionState::OpenKind::call) calls.push_back(entry.call);
    quiet = !connection.open.empty() && state_->openCalls == connection.open.size();
    state_->openCalls -= connection.open.size();
    connection.open.clear();
    state_->connections.erase(it);
    state_->callsChanged.notify_all();
  }
  if (quiet && state_->quietObserver) state_->quietObserver();
  // Outside the lock: a call may be released here, and answer itself.
  for (auto& weak : calls)
    if (auto call = weak.lock()) call->cancel();
}

std::shared_ptr<BridgeRouter::ConnectionState> BridgeRouter::find(ConnectionId id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->connections.find(id);
  return it == state_->connections.end() ? nullptr : it->second;
}

void BridgeRouter::sendError(ConnectionState& connection, const std::string& message) {
  std::string text = toJson(BridgeObject{{"type", "error"}, {"message", message}});
  std::uint64_t number = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (!connection.closed) number = connection.post(std::move(text));
  }
  if (number) connection.flush(number);
}

void BridgeRouter::receive(ConnectionId id, std::string_view text) {
  auto connection = find(id);
  if (!connection) return;
  dispatch(connection, parseJson(text), text, text.size());
}

void BridgeRouter::receive(ConnectionId id, std::shared_ptr<char> owner, char* message, std::size_t size) {
  auto connection = find(id);
  if (!connection) return;
  // Parsing rewrites the text: the part an error would quote is kept first
  // (one byte past the quoted length, so that it is cut just as the whole).
  std::string quotable(message, std::min(size, maxQuotedInput + 1));
  dispatch(connection, parseJsonInPlace(std::move(owner), message, size), quotable, size);
}

void BridgeRouter::dispatch(const std::shared_ptr<ConnectionState>& connection,
                            platform::Result<BridgeValue, JsonError> parsed, std::string_view text, std::size_t bytes) {
  if (!parsed && parsed.error().kind == JsonError::Kind::tooDeep) {
    sendError(*connection, "Message is nested deeper than " + std::to_string(maxJsonDepth) + " levels");
    return;
  }
  if (!parsed) {
    sendError(*connection, "Message is not valid JSON: " + quoteForError(text));
    return;
  }
  auto* message = parsed->asObject();
  if (!message) {
    sendError(*connection, "Message is not a JSON object: " + quoteForError(text));
    return;
  }
  const BridgeValue* type = message->find("type");
  const std::string* typeName = type ? type->asString() : nullptr;
  if (!typeName) {
    sendError(*connection, "Message has no \"type\": " + quoteForError(text));
    return;
  }
  if (*typeName != "call" && *typeName != "listen" && *typeName != "unlisten" && *typeName != "cancel" &&
      *typeName != "system") {
    sendError(*connection, "Unknown message type \"" + quoteForError(*typeName) + "\"");
    return;
  }
  const BridgeValue* callId = message->find("id");
  if (!callId || !(callId->isString() || callId->isInteger())) {
    sendError(*connection, "Message of type \"" + *typeName + "\" has no usable \"id\" (a string or an integer): " +
                               quoteForError(text));
    return;
  }
  if (*typeName == "call")
    handleCall(connection, *message, bytes);
  else if (*typeName == "listen")
    handleListen(connection, *message, true);
  else if (*typeName == "unlisten")
    handleListen(connection, *message, false);
  else if (*typeName == "cancel")
    handleCancel(*connection, *message);
  else
    handleSystem(connection, *message);
}

bool BridgeRouter::registerOpen(ConnectionState& connection, const std::string& key, bool isCall) {
  {
    std::lock_guard lock(state_->mutex);
    if (connection.closed) return false;
    auto kind = isCall ? ConnectionState::OpenKind::call : ConnectionState::OpenKind::system;
    if (connection.open.emplace(key, ConnectionState::OpenEntry{kind, {}}).second) {
      ++state_->openCalls;
      return true;
    }
  }
  sendError(connection, "Call id " + key + " is already open");
  return false;
}

void BridgeRouter::handleCall(const std::shared_ptr<ConnectionState>& connection, BridgeObject& message,
                              std::size_t bytes) {
  const std::string key = toJson(*message.find("id"));
  const BridgeValue* pluginValue = message.find("plugin");
  const BridgeValue* methodValue = message.find("method");
  const std::string* pluginName = pluginValue ? pluginValue->asString() : nullptr;
  const std::string* methodName = methodValue ? methodValue->asString() : nullptr;
  if (!pluginName || !methodName) {
    sendError(*connection, "Call " + key + " needs a \"plugin\" and a \"method\" (strings)");
    return;
  }
  BridgeObject options;
  if (BridgeValue* optionsValue = message.find("options"); optionsValue && !optionsValue->isNull()) {
    auto* object = optionsValue->asObject();
    if (!object) {
      sendError(*connection, "Call " + key + " has \"options\" that are not an object");
      return;
    }
    options = std::move(*object);
  }
  if (!registerOpen(*connection, key, true)) return;
  if (state_->observer)
    state_->observer({CallTrace::Kind::call, connection->id, key, *pluginName, *methodName, false, std::nullopt, bytes});
  auto responder = std::make_shared<Responder>(state_, connection, key);
  auto call = std::make_shared<BridgeCall>(*message.find("id"), *pluginName, *methodName, std::move(options), responder);
  bool closed = false;
  {
    std::lock_guard lock(state_->mutex);
    auto entry = connection->open.find(key);
    closed = entry == connection->open.end();
    if (!closed) entry->second.call = call;
  }
  if (closed) {
    call->cancel();  // the connection closed in between
    return;
  }
  auto plugin = bridge_.plugin(*pluginName);
  if (!plugin) {
    call->unimplemented(BridgeCall::notImplementedMessage(*pluginName));
    return;
  }
  const BridgeMethod* method = plugin->findMethod(*methodName);
  if (!method) {
    call->unimplemented(BridgeCall::notImplementedMessage(*pluginName, *methodName));
    return;
  }
  if (method->quick) {
    // Here, on the transport's thread: it answers at once, so it is never
    // counted as being built (Connection::callStarted), and its answer is
    // handed to the connection before the next message is read.
    if (!state_->shutDown.load()) plugin->invoke(call);
    return;
  }
  responder->started();
  workers_->submit([plugin, call, responder] {
    plugin->invoke(call);
    responder->settle();
  });
}

void BridgeRouter::handleListen(const std::shared_ptr<ConnectionState>& connection, const BridgeObject& message,
                                bool listen) {
  const std::string key = toJson(*message.find("id"));
  const BridgeValue* pluginValue = message.find("plugin");
  const BridgeValue* eventValue = message.find("event");
  const std::string* plugin = pluginValue ? pluginValue->asString() : nullptr;
  const std::string* event = eventValue ? eventValue->asString() : nullptr;
  if (!plugin || !event) {
    sendError(*connection, std::string(listen ? "listen" : "unlisten") + " " + key +
                               " needs a \"plugin\" and an \"event\" (strings)");
    return;
  }
  std::uint64_t last = 0;
  bool duplicate = false;
  {
    std::lock_guard lock(state_->mutex);
    if (connection->closed) return;
    duplicate = connection->open.count(key) > 0;
    if (!duplicate) {
      const std::string listener = listenerKey(*plugin, *event);
      if (!listen) {
        connection->listeners.erase(listener);
        last = connection->post(resolveMessage(key, nullptr, false));
      } else {
        connection->listeners.insert(listener);
        last = connection->post(resolveMessage(key, nullptr, false));
        // Events held for this name go to the first listener, oldest first.
        if (auto held = state_->held.find(listener); held != state_->held.end()) {
          state_->heldCount -= held->second.messages.size();
          for (auto& text : held->second.messages) last = connection->post(std::move(text));
          state_->held.erase(held);
        }
      }
    }
  }
  if (duplicate) {
    sendError(*connection, "Call id " + key + " is already open");
    return;
  }
  connection->flush(last);
}

void BridgeRouter::handleCancel(ConnectionState& connection, const BridgeObject& message) {
  const std::string key = toJson(*message.find("id"));
  std::weak_ptr<BridgeCall> target;
  {
    std::lock_guard lock(state_->mutex);
    auto entry = connection.open.find(key);
    if (entry == connection.open.end() || entry->second.kind != ConnectionState::OpenKind::call) return;
    target = entry->second.call;
  }
  // Locked outside the router's lock: the call may answer (or be released) here.
  if (auto call = target.lock()) call->cancel();
}

void BridgeRouter::handleSystem(const std::shared_ptr<ConnectionState>& connection, const BridgeObject& message) {
  const std::string key = toJson(*message.find("id"));
  const BridgeValue* actionValue = message.find("action");
  const std::string* action = actionValue ? actionValue->asString() : nullptr;
  if (!registerOpen(*connection, key, false)) return;
  // A system message is answered like a call, so that a completion let go
  // unrun still answers it.
  auto responder = std::make_shared<Responder>(state_, connection, key);
  auto call = std::make_shared<BridgeCall>(*message.find("id"), "system", action ? *action : std::string(),
                                           BridgeObject{}, responder);
  SystemActions::Done done = [call](std::optional<std::string> error, std::optional<BridgeObject> data) {
    if (error)
      call->reject(std::move(*error));
    else if (data)
      call->resolve(std::move(*data));
    else
      call->resolve();
  };
  if (connection->role != ConnectionRole::device) {
    std::move(done).run("System actions are accepted only from the device (the host page), not from the application",
                        std::nullopt);
    return;
  }
  if (!action) {
    std::move(done).run("System message needs an \"action\" (a string)", std::nullopt);
    return;
  }
  const SystemActions::Handler* handler = systemActions_.find(*action);
  if (!handler) {
    std::move(done).run("Unknown system action \"" + quoteForError(*action) + "\"", std::nullopt);
    return;
  }
  (*handler)(message, std::move(done));
}

void BridgeRouter::deliverEvent(const std::string& plugin, const std::string& event, std::optional<BridgeObject> data,
                                Retention retention) {
  const std::string listener = listenerKey(plugin, event);
  std::string message = eventMessage(plugin, event, data);
  std::vector<std::pair<std::shared_ptr<ConnectionState>, std::uint64_t>> targets;
  bool logOverflow = false;
  {
    std::lock_guard lock(state_->mutex);
    for (auto& [id, connection] : state_->connections)
      if (connection->listeners.count(listener)) targets.emplace_back(connection, connection->post(message));
    if (targets.empty() && retention == Retention::untilConsumed) {
      auto& held = state_->held[listener];
      held.messages.push_back(std::move(message));
      ++state_->heldCount;
      // Kept for a listener that may never come: only the most recent.
      if (held.messages.size() > maxHeldEventsPerName) {
        held.messages.pop_front();
        --state_->heldCount;
        logOverflow = !held.overflowLogged;
        held.overflowLogged = true;
      }
    }
  }
  if (logOverflow)
    BridgeLog::print("Gangway: more than", maxHeldEventsPerName, "events", plugin + "." + event,
                     "wait for a listener; the oldest are dropped");
  for (auto& [connection, number] : targets) connection->flush(number);
}

bool BridgeRouter::hasListener(std::string_view plugin, std::string_view event) const {
  const std::string listener = listenerKey(plugin, event);
  std::lock_guard lock(state_->mutex);
  for (auto& [id, connection] : state_->connections)
    if (connection->listeners.count(listener)) return true;
  return false;
}

void BridgeRouter::setCallObserver(CallObserver observer) {
  std::lock_guard lock(state_->mutex);
  state_->observer = std::move(observer);
}

void BridgeRouter::setQuietObserver(QuietObserver observer) {
  std::lock_guard lock(state_->mutex);
  state_->quietObserver = std::move(observer);
}

void BridgeRouter::broadcast(const BridgeObject& message) {
  std::string text = toJson(message);
  std::vector<std::pair<std::shared_ptr<ConnectionState>, std::uint64_t>> targets;
  {
    std::lock_guard lock(state_->mutex);
    for (auto& [id, connection] : state_->connections) targets.emplace_back(connection, connection->post(text));
  }
  for (auto& [connection, number] : targets) connection->flush(number);
}

void BridgeRouter::addGreeting(Greeting greeting) {
  std::lock_guard lock(state_->mutex);
  state_->greetings.push_back(std::move(greeting));
}

std::size_t BridgeRouter::openCallCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->openCalls;
}

std::size_t BridgeRouter::heldEventCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->heldCount;
}

bool BridgeRouter::waitUntilNoOpenCalls(platform::Duration timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->callsChanged.wait_for(lock, timeout, [&] { return state_->openCalls == 0; });
}

}  // namespace bridge
