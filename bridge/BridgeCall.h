// BridgeCall: one call from the web layer to a plugin method.
//
// The plugin reads its options through the strict typed getters of
// BridgeObject (a getter yields a value only when the key holds that kind:
// the string getter only strings, the integer getter only integers that fit
// 64 bits, the double getter any number, the boolean getter only
// true/false) and answers through resolve, reject or unimplemented.
//
// Exactly one last answer: with keepAlive() false, the first answer is the
// last; with it true, resolves keep the call open until a resolve made with
// the flag cleared, or a reject (always last). An answer after the last one
// is dropped and logged, never sent. A call whose last holder lets it go
// before its last answer rejects itself with droppedMessage and droppedCode
// (and logs plugin and method), so every call is answered.
//
// Cancellation: cancel() (the router's, for a "cancel" message or a closed
// connection) rejects the call with canceledMessage and canceledCode unless
// it already ended, and then runs the handlers given to onCancel. Long work
// polls isCancelled() or subscribes with onCancel, and stops; its later
// answers are dropped quietly.
//
// Threads: every member may be called from any thread. Answers are
// serialised: the keep-alive and finished decision and the hand-over to the
// responder happen under one lock, so the responder sees one call's answers
// one at a time and in the order they were decided.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/BridgeValue.h"
#include "platform/OnceCallback.h"
#include "platform/PlatformError.h"

namespace bridge {

class BridgeCall;

// A rejection as the plugin gave it.
struct BridgeRejection {
  std::string message;
  std::optional<std::string> code;
  std::optional<platform::PlatformError> underlyingError;
  std::optional<BridgeObject> data;
};

// Where a call's answers go: the connection that made the call. Called with
// the call's answer lock held: it must not answer the call again.
class CallResponder {
 public:
  virtual ~CallResponder() = default;
  virtual void callResolved(const BridgeCall& call, std::optional<BridgeObject> data, bool keepAlive) = 0;
  virtual void callRejected(const BridgeCall& call, const BridgeRejection& rejection) = 0;
};

class BridgeCall {
 public:
  static constexpr const char* unimplementedCode = "UNIMPLEMENTED";
  static constexpr const char* unimplementedMessage = "Not implemented";
  static constexpr const char* droppedCode = "DROPPED";
  static constexpr const char* droppedMessage = "The call ended without an answer";
  static constexpr const char* canceledCode = "CANCELED";
  static constexpr const char* canceledMessage = "The call was canceled";

  BridgeCall(BridgeValue callbackId, std::string pluginName, std::string methodName, BridgeObject options,
             std::shared_ptr<CallResponder> responder);
  ~BridgeCall();
  BridgeCall(const BridgeCall&) = delete;
  BridgeCall& operator=(const BridgeCall&) = delete;

  const BridgeValue& callbackId() const { return callbackId_; }
  const std::string& pluginName() const { return pluginName_; }
  const std::string& methodName() const { return methodName_; }
  const BridgeObject& options() const { return options_; }
  // For large option values (Base64 content) that the plugin consumes once.
  BridgeObject& mutableOptions() { return options_; }

  std::optional<std::string> getString(std::string_view key) const { return options_.getString(key); }
  std::string getString(std::string_view key, std::string defaultValue) const {
    return options_.getString(key, std::move(defaultValue));
  }
  std::optional<std::int64_t> getInt(std::string_view key) const { return options_.getInt(key); }
  std::int64_t getInt(std::string_view key, std::int64_t defaultValue) const { return options_.getInt(key, defaultValue); }
  std::optional<bool> getBool(std::string_view key) const { return options_.getBool(key); }
  bool getBool(std::string_view key, bool defaultValue) const { return options_.getBool(key, defaultValue); }
  std::optional<double> getDouble(std::string_view key) const { return options_.getDouble(key); }
  std::optional<BridgeArray> getArray(std::string_view key) const { return options_.getArray(key); }
  std::optional<BridgeObject> getObject(std::string_view key) const { return options_.getObject(key); }
  // The raw value under `key`, nullptr when absent.
  const BridgeValue* getValue(std::string_view key) const { return options_.find(key); }

  void resolve();
  void resolve(BridgeObject data);
  void reject(std::string message, std::optional<std::string> code = std::nullopt,
              std::optional<platform::PlatformError> underlyingError = std::nullopt,
              std::optional<BridgeObject> data = std::nullopt);
  // The bridge's not-implemented answer: code unimplementedCode, message
  // unimplementedMessage unless one is given.
  void unimplemented();
  void unimplemented(std::string message);
  // The not-implemented message for a method (or, without one, a plugin)
  // the router or NativePlugin could not find.
  static std::string notImplementedMessage(std::string_view plugin, std::string_view method = {});

  bool keepAlive() const;
  void setKeepAlive(bool keepAlive);
  // True once the call's last answer has been given.
  bool isFinished() const;

  // Ends the call as canceled (see above). True when this gave the call its
  // last answer; false when it had already ended.
  bool cancel();
  // True once cancel() has been called (also on a call that had ended).
  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Runs `handler` once, on the cancelling thread, when cancel() ends the
  // call; at once when it already has. A call that ends otherwise lets its
  // handlers go unrun.
  void onCancel(platform::OnceCallback<void()> handler);

 private:
  enum class Answer { resolve, reject };
  // Decides under the lock whether the answer may go and whether it is the
  // last; `send` runs with the answer lock still held.
  template <class Send>
  void answer(Answer kind, Send&& send);

  BridgeValue callbackId_;
  std::string pluginName_;
  std::string methodName_;
  BridgeObject options_;
  std::shared_ptr<CallResponder> responder_;
  mutable std::mutex mutex_;  // keepAlive_, finished_, cancelHandlers_; held while an answer is handed over
  bool keepAlive_ = false;
  bool finished_ = false;
  bool endedByCancel_ = false;
  std::atomic<bool> cancelled_{false};
  std::vector<platform::OnceCallback<void()>> cancelHandlers_;
};

using BridgeCallPtr = std::shared_ptr<BridgeCall>;

}  // namespace bridge
