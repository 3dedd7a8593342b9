#include "bridge/BridgeRouter.h"

#include "bridge/Bridge.h"
#include "bridge/BridgeCall.h"
#include "bridge/BridgeJson.h"
#include "bridge/BridgeLog.h"
#include "bridge/NativePlugin.h"

namespace bridge {

void SystemActions::add(std::string action, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[std::move(action)] = std::move(handler);
}

const SystemActions::Handler* SystemActions::find(std::string_view action) const {
  std::lock_guard lock(mutex_);
  auto it = handlers_.find(action);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::string quoteForError(std::string_view input) {
  if (input.size() <= BridgeRouter::maxQuotedInput) return std::string(input);
  std::size_t cut = BridgeRouter::maxQuotedInput;
  // Do not split a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(input[cut]) & 0xC0) == 0x80) --cut;
  return std::string(input.substr(0, cut)) + "...";
}

struct BridgeRouter::ConnectionState {
  ConnectionId id = 0;
  std::shared_ptr<Connection> connection;
  std::mutex sendMutex;
  bool closed = false;                  // guarded by the router's mutex
  std::set<std::string> listeners;      // plugin + '\n' + event; router's mutex
  std::set<std::string> openCalls;      // JSON text of the ids; router's mutex

  void send(std::string message) {
    std::lock_guard lock(sendMutex);
    connection->send(std::move(message));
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
    appendJson(out, BridgeValue(*data));
  else
    out += "null";
  out += '}';
  return out;
}

std::string resolveMessage(const std::string& idJson, const BridgeObject* data, bool keepAlive) {
  std::string out;
  out.reserve(64);
  out += "{\"type\":\"resolve\",\"id\":";
  out += idJson;
  out += ",\"data\":";
  if (data) {
    // Objects are written member by member so that a large string is
    // appended once, straight into the message.
    out += '{';
    bool first = true;
    for (const auto& [key, value] : *data) {
      if (!first) out += ',';
      first = false;
      appendJsonString(out, key);
      out += ':';
      appendJson(out, value);
    }
    out += '}';
  } else {
    out += "null";
  }
  out += keepAlive ? ",\"keepAlive\":true}" : ",\"keepAlive\":false}";
  return out;
}

std::string rejectMessage(const std::string& idJson, const std::string& message, const std::optional<std::string>& code,
                          const std::optional<BridgeObject>& data) {
  BridgeObject error{{"message", message}};
  if (code) error.set("code", *code);
  if (data) error.set("data", *data);
  std::string out = "{\"type\":\"reject\",\"id\":";
  out += idJson;
  out += ",\"error\":";
  appendJson(out, BridgeValue(std::move(error)));
  out += '}';
  return out;
}

}  // namespace

class BridgeRouter::Responder : public CallResponder {
 public:
  Responder(BridgeRouter& router, std::weak_ptr<ConnectionState> connection, std::string key)
      : router_(router), connection_(std::move(connection)), key_(std::move(key)) {}

  void callResolved(const BridgeCall& call, std::optional<BridgeObject> data, bool keepAlive) override {
    auto connection = connection_.lock();
    if (!connection) return;
    if (stillOpen(*connection)) {
      std::string text = resolveMessage(key_, data ? &*data : nullptr, keepAlive);
      trace(call, *connection, {CallTrace::Kind::resolve, 0, {}, {}, {}, keepAlive, std::nullopt, text.size()});
      connection->send(std::move(text));
    }
    if (!keepAlive) router_.callEnded(*connection, key_);
  }

  void callRejected(const BridgeCall& call, const BridgeRejection& rejection) override {
    auto connection = connection_.lock();
    if (!connection) return;
    if (stillOpen(*connection)) {
      std::string text = rejectMessage(key_, rejection.message, rejection.code, rejection.data);
      trace(call, *connection, {CallTrace::Kind::reject, 0, {}, {}, {}, false, rejection.code, text.size()});
      connection->send(std::move(text));
    }
    router_.callEnded(*connection, key_);
  }

 private:
  bool stillOpen(ConnectionState& connection) {
    std::lock_guard lock(router_.mutex_);
    return !connection.closed;
  }

  void trace(const BridgeCall& call, const ConnectionState& connection, CallTrace answer) {
    if (!router_.observer_) return;
    answer.connection = connection.id;
    answer.id = key_;
    answer.plugin = call.pluginName();
    answer.method = call.methodName();
    answer.elapsed = std::chrono::steady_clock::now() - received_;
    router_.observer_(answer);
  }

  BridgeRouter& router_;
  std::weak_ptr<ConnectionState> connection_;
  std::string key_;
  std::chrono::steady_clock::time_point received_ = std::chrono::steady_clock::now();
};

BridgeRouter::BridgeRouter(Bridge& bridge) : bridge_(bridge) {}

BridgeRouter::~BridgeRouter() { shutdown(); }

void BridgeRouter::shutdown() { workers_.shutdown(); }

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

BridgeRouter::ConnectionId BridgeRouter::open(std::shared_ptr<Connection> connection) {
  auto state = std::make_shared<ConnectionState>();
  state->connection = std::move(connection);
  std::string ready = readyMessage();
  std::lock_guard lock(mutex_);
  state->id = nextConnection_++;
  connections_[state->id] = state;
  // Under the lock, so that no broadcast comes before "ready" or between it
  // and the greeting.
  state->send(ready);
  if (greeting_)
    for (auto& message : greeting_()) state->send(toJson(message));
  return state->id;
}

void BridgeRouter::close(ConnectionId id) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  it->second->closed = true;
  openCalls_ -= it->second->openCalls.size();
  it->second->openCalls.clear();
  connections_.erase(it);
  callsChanged_.notify_all();
}

std::shared_ptr<BridgeRouter::ConnectionState> BridgeRouter::find(ConnectionId id) const {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second;
}

void BridgeRouter::sendError(ConnectionState& connection, const std::string& message) {
  connection.send(toJson(BridgeObject{{"type", "error"}, {"message", message}}));
}

void BridgeRouter::receive(ConnectionId id, std::string_view text) {
  auto connection = find(id);
  if (!connection) return;
  auto parsed = parseJson(text);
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
  if (*typeName != "call" && *typeName != "listen" && *typeName != "unlisten" && *typeName != "system") {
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
    handleCall(connection, *message, text.size());
  else if (*typeName == "listen")
    handleListen(connection, *message, true);
  else if (*typeName == "unlisten")
    handleListen(connection, *message, false);
  else
    handleSystem(connection, *message);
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
  bool duplicate = false;
  {
    std::lock_guard lock(mutex_);
    if (connection->closed) return;
    duplicate = !connection->openCalls.insert(key).second;
    if (!duplicate) ++openCalls_;
  }
  if (duplicate) {
    sendError(*connection, "Call id " + key + " is already open");
    return;
  }
  if (observer_) observer_({CallTrace::Kind::call, connection->id, key, *pluginName, *methodName, false, std::nullopt, bytes});
  auto responder = std::make_shared<Responder>(*this, connection, key);
  auto call = std::make_shared<BridgeCall>(*message.find("id"), *pluginName, *methodName, std::move(options), responder);
  auto plugin = bridge_.plugin(*pluginName);
  if (!plugin) {
    call->unimplemented("Plugin \"" + *pluginName + "\" is not implemented");
    return;
  }
  if (!plugin->findMethod(*methodName)) {
    call->unimplemented("Method \"" + *methodName + "\" of plugin \"" + *pluginName + "\" is not implemented");
    return;
  }
  workers_.submit([plugin, call] { plugin->invoke(call); });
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
  std::lock_guard lock(mutex_);
  if (connection->closed) return;
  const std::string listener = listenerKey(*plugin, *event);
  if (!listen) {
    connection->listeners.erase(listener);
    connection->send(resolveMessage(key, nullptr, false));
    return;
  }
  connection->listeners.insert(listener);
  connection->send(resolveMessage(key, nullptr, false));
  // Events held for this name go to the first listener, oldest first.
  for (auto it = heldEvents_.begin(); it != heldEvents_.end();) {
    if (it->plugin == *plugin && it->event == *event) {
      connection->send(eventMessage(it->plugin, it->event, it->data));
      it = heldEvents_.erase(it);
    } else {
      ++it;
    }
  }
}

void BridgeRouter::handleSystem(const std::shared_ptr<ConnectionState>& connection, const BridgeObject& message) {
  const std::string key = toJson(*message.find("id"));
  const BridgeValue* actionValue = message.find("action");
  const std::string* action = actionValue ? actionValue->asString() : nullptr;
  std::weak_ptr<ConnectionState> weak = connection;
  auto answer = [this, weak, key](std::optional<std::string> error, std::optional<BridgeObject> data) {
    auto target = weak.lock();
    if (!target) return;
    {
      std::lock_guard lock(mutex_);
      if (target->closed) return;
    }
    if (error)
      target->send(rejectMessage(key, *error, std::nullopt, std::nullopt));
    else
      target->send(resolveMessage(key, data ? &*data : nullptr, false));
  };
  if (!action) {
    answer("System message needs an \"action\" (a string)", std::nullopt);
    return;
  }
  const SystemActions::Handler* handler = systemActions_.find(*action);
  if (!handler) {
    answer("Unknown system action \"" + quoteForError(*action) + "\"", std::nullopt);
    return;
  }
  (*handler)(message, answer);
}

void BridgeRouter::callEnded(ConnectionState& connection, const std::string& key) {
  std::lock_guard lock(mutex_);
  if (connection.openCalls.erase(key) > 0) {
    --openCalls_;
    callsChanged_.notify_all();
  }
}

void BridgeRouter::deliverEvent(const std::string& plugin, const std::string& event, std::optional<BridgeObject> data,
                                Retention retention) {
  const std::string listener = listenerKey(plugin, event);
  std::lock_guard lock(mutex_);
  bool delivered = false;
  std::string message;
  for (auto& [id, connection] : connections_) {
    if (!connection->listeners.count(listener)) continue;
    if (message.empty()) message = eventMessage(plugin, event, data);
    connection->send(message);
    delivered = true;
  }
  if (!delivered && retention == Retention::untilConsumed) heldEvents_.push_back(HeldEvent{plugin, event, std::move(data)});
}

bool BridgeRouter::hasListener(std::string_view plugin, std::string_view event) const {
  const std::string listener = listenerKey(plugin, event);
  std::lock_guard lock(mutex_);
  for (auto& [id, connection] : connections_)
    if (connection->listeners.count(listener)) return true;
  return false;
}

void BridgeRouter::broadcast(const BridgeObject& message) {
  std::string text = toJson(message);
  std::lock_guard lock(mutex_);
  for (auto& [id, connection] : connections_) connection->send(text);
}

void BridgeRouter::setGreeting(Greeting greeting) {
  std::lock_guard lock(mutex_);
  greeting_ = std::move(greeting);
}

std::size_t BridgeRouter::openCallCount() const {
  std::lock_guard lock(mutex_);
  return openCalls_;
}

bool BridgeRouter::waitUntilNoOpenCalls(platform::Duration timeout) {
  std::unique_lock lock(mutex_);
  return callsChanged_.wait_for(lock, timeout, [&] { return openCalls_ == 0; });
}

}  // namespace bridge
