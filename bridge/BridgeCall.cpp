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

// The last holder let go: a call that was never given its last answer gets
// the bridge's, so the web layer never waits for ever.
BridgeCall::~BridgeCall() {
  if (finished_) return;
  finished_ = true;
  BridgeLog::print("Gangway: call", toJson(callbackId_), "(" + pluginName_ + "." + methodName_ + ")",
                   "was dropped without an answer; rejected with", droppedCode);
  if (responder_) responder_->callRejected(*this, BridgeRejection{droppedMessage, droppedCode, {}, {}});
}

std::string BridgeCall::notImplementedMessage(std::string_view plugin, std::string_view method) {
  if (method.empty()) return "Plugin \"" + std::string(plugin) + "\" is not implemented";
  return "Method \"" + std::string(method) + "\" of plugin \"" + std::string(plugin) + "\" is not implemented";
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

template <class Send>
void BridgeCall::answer(Answer kind, Send&& send) {
  std::vector<platform::OnceCallback<void()>> unrun;  // destroyed after the lock is released
  std::unique_lock lock(mutex_);
  if (finished_) {
    lock.unlock();
    // After a cancel the plugin's late answers are expected; say nothing.
    if (!isCancelled())
      BridgeLog::print("Gangway: dropped a", kind == Answer::resolve ? "resolve" : "reject", "of call",
                       toJson(callbackId_), "(" + pluginName_ + "." + methodName_ + ")", "after its last answer");
    return;
  }
  bool keep = kind == Answer::resolve && keepAlive_;
  if (!keep) {
    finished_ = true;
    unrun.swap(cancelHandlers_);
  }
  if (responder_) send(*responder_, keep);
}

void BridgeCall::resolve() {
  answer(Answer::resolve, [&](CallResponder& responder, bool keep) { responder.callResolved(*this, std::nullopt, keep); });
}

void BridgeCall::resolve(BridgeObject data) {
  answer(Answer::resolve,
         [&](CallResponder& responder, bool keep) { responder.callResolved(*this, std::move(data), keep); });
}

void BridgeCall::reject(std::string message, std::optional<std::string> code,
                        std::optional<platform::PlatformError> underlyingError, std::optional<BridgeObject> data) {
  answer(Answer::reject, [&](CallResponder& responder, bool) {
    responder.callRejected(
        *this, BridgeRejection{std::move(message), std::move(code), std::move(underlyingError), std::move(data)});
  });
}

void BridgeCall::unimplemented() { unimplemented(unimplementedMessage); }

void BridgeCall::unimplemented(std::string message) { reject(std::move(message), unimplementedCode); }

bool BridgeCall::cancel() {
  // Set before the lock, which an answer being sent may hold for a while:
  // work that polls isCancelled() stops at once.
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return false;
  bool ended = false;
  std::vector<platform::OnceCallback<void()>> handlers;
  {
    std::lock_guard lock(mutex_);
    if (!finished_) {
      finished_ = true;
      endedByCancel_ = true;
      ended = true;
      if (responder_) responder_->callRejected(*this, BridgeRejection{canceledMessage, canceledCode, {}, {}});
    }
    handlers.swap(cancelHandlers_);
  }
  // Outside the lock: a handler may answer the call (its answer is dropped).
  if (ended)
    for (auto& handler : handlers) std::move(handler).run();
  return ended;
}

void BridgeCall::onCancel(platform::OnceCallback<void()> handler) {
  {
    std::lock_guard lock(mutex_);
    if (!finished_) {
      cancelHandlers_.push_back(std::move(handler));
      return;
    }
    if (!endedByCancel_) return;  // ended otherwise: never runs
  }
  std::move(handler).run();
}

}  // namespace bridge
