#include "bridge/BridgeCall.h"

#include "bridge/BridgeJson.h"
#include "bridge/BridgeLog.h"

namespace bridge {

BridgeCall::BridgeCall(BridgeValue callbackId, std::string pluginName, std::string methodName, BridgeObject options,
                       std::shared_ptr<CallResponder> responder)
    : callbackId_(std::move(callbackId)),
      pluginName_(std::move(pluginName)),
      methodName_(std::move(methodName)),
      options_(std::move(options)),
      responder_(std::move(responder)) {}

std::optional<std::string> BridgeCall::getString(std::string_view key) const {
  if (auto* value = options_.find(key))
    if (auto* text = value->asString()) return *text;
  return std::nullopt;
}

std::string BridgeCall::getString(std::string_view key, std::string defaultValue) const {
  auto value = getString(key);
  return value ? std::move(*value) : std::move(defaultValue);
}

std::optional<std::int64_t> BridgeCall::getInt(std::string_view key) const {
  if (auto* value = options_.find(key)) return value->asInt();
  return std::nullopt;
}

std::int64_t BridgeCall::getInt(std::string_view key, std::int64_t defaultValue) const {
  return getInt(key).value_or(defaultValue);
}

std::optional<bool> BridgeCall::getBool(std::string_view key) const {
  if (auto* value = options_.find(key))
    if (auto* flag = value->asBool()) return *flag;
  return std::nullopt;
}

bool BridgeCall::getBool(std::string_view key, bool defaultValue) const { return getBool(key).value_or(defaultValue); }

std::optional<double> BridgeCall::getDouble(std::string_view key) const {
  if (auto* value = options_.find(key)) return value->asDouble();
  return std::nullopt;
}

std::optional<BridgeArray> BridgeCall::getArray(std::string_view key) const {
  if (auto* value = options_.find(key))
    if (auto* array = value->asArray()) return *array;
  return std::nullopt;
}

std::optional<BridgeObject> BridgeCall::getObject(std::string_view key) const {
  if (auto* value = options_.find(key))
    if (auto* object = value->asObject()) return *object;
  return std::nullopt;
}

bool BridgeCall::keepAlive() const {
  std::lock_guard lock(mutex_);
  return keepAlive_;
}

void BridgeCall::setKeepAlive(bool keepAlive) {
  std::lock_guard lock(mutex_);
  keepAlive_ = keepAlive;
}

bool BridgeCall::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

// Decides, under the lock, whether an answer may still be sent and whether it
// ends the call. The responder is called outside the lock but in order:
// answers of one call come from one thread at a time in practice (a plugin
// answers a kept-alive call from one loop), and the router serialises sends.
bool BridgeCall::beginAnswer(bool& keepAlive, const char* what) {
  std::lock_guard lock(mutex_);
  if (finished_) {
    BridgeLog::print("Gangway: dropped a", what, "of call", toJson(callbackId_), "(" + pluginName_ + "." + methodName_ + ")",
                     "after its last answer");
    return false;
  }
  if (!keepAlive) finished_ = true;
  return true;
}

void BridgeCall::answerResolve(std::optional<BridgeObject> data) {
  bool keep = keepAlive();
  if (!beginAnswer(keep, "resolve")) return;
  if (responder_) responder_->callResolved(*this, std::move(data), keep);
}

void BridgeCall::answerReject(BridgeRejection rejection) {
  bool keep = false;  // a rejection always ends the call
  if (!beginAnswer(keep, "reject")) return;
  if (responder_) responder_->callRejected(*this, rejection);
}

void BridgeCall::resolve() { answerResolve(std::nullopt); }

void BridgeCall::resolve(BridgeObject data) { answerResolve(std::move(data)); }

void BridgeCall::reject(std::string message, std::optional<std::string> code,
                        std::optional<platform::PlatformError> underlyingError, std::optional<BridgeObject> data) {
  answerReject(BridgeRejection{std::move(message), std::move(code), std::move(underlyingError), std::move(data)});
}

void BridgeCall::unimplemented() { unimplemented(unimplementedMessage); }

void BridgeCall::unimplemented(std::string message) { answerReject(BridgeRejection{std::move(message), unimplementedCode, {}, {}}); }

}  // namespace bridge
