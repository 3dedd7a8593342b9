// BridgeCall: one call from the web layer to a plugin method.
//
// The plugin reads its options through the strict typed getters (a getter
// yields a value only when the key holds that kind: the string getter only
// strings, the integer getter only integers that fit 64 bits, the double
// getter any number, the boolean getter only true/false) and answers through
// resolve, reject or unimplemented.
//
// Answers: with keepAlive() false, the first answer is the last; with it
// true, resolves keep the call open until a resolve made with the flag
// cleared, or a reject (always last). An answer after the last one is
// dropped and logged, never sent. Every member may be called from any
// thread; answers are serialised.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/BridgeValue.h"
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

// Where a call's answers go: the connection that made the call.
class CallResponder {
 public:
  virtual ~CallResponder() = default;
  virtual void callResolved(const BridgeCall& call, std::optional<BridgeObject> data, bool keepAlive) = 0;
  virtual void callRejected(const BridgeCall& call, const BridgeRejection& rejection) = 0;
  // Blocks until the connection has room for another answer; false once it
  // has ended (see Connection::waitForRoom).
  virtual bool waitForRoom() { return true; }
};

class BridgeCall {
 public:
  static constexpr const char* unimplementedCode = "UNIMPLEMENTED";
  static constexpr const char* unimplementedMessage = "Not implemented";

  BridgeCall(BridgeValue callbackId, std::string pluginName, std::string methodName, BridgeObject options,
             std::shared_ptr<CallResponder> responder);

  const BridgeValue& callbackId() const { return callbackId_; }
  const std::string& pluginName() const { return pluginName_; }
  const std::string& methodName() const { return methodName_; }
  const BridgeObject& options() const { return options_; }
  // For large option values (Base64 content) that the plugin consumes once.
  BridgeObject& mutableOptions() { return options_; }

  std::optional<std::string> getString(std::string_view key) const;
  std::string getString(std::string_view key, std::string defaultValue) const;
  std::optional<std::int64_t> getInt(std::string_view key) const;
  std::int64_t getInt(std::string_view key, std::int64_t defaultValue) const;
  std::optional<bool> getBool(std::string_view key) const;
  bool getBool(std::string_view key, bool defaultValue) const;
  std::optional<double> getDouble(std::string_view key) const;
  std::optional<BridgeArray> getArray(std::string_view key) const;
  std::optional<BridgeObject> getObject(std::string_view key) const;
  // The raw value under `key`, nullptr when absent.
  const BridgeValue* getValue(std::string_view key) const { return options_.find(key); }

  void resolve();
  void resolve(BridgeObject data);
  void reject(std::string message, std::optional<std::string> code = std::nullopt,
              std::optional<platform::PlatformError> underlyingError = std::nullopt,
              std::optional<BridgeObject> data = std::nullopt);
  void unimplemented();
  void unimplemented(std::string message);

  // Backpressure for a stream of answers: blocks until the connection has
  // room for the next one; false once the connection has ended. Never call
  // it while holding a lock another answer needs.
  bool waitForRoom() const { return responder_ ? responder_->waitForRoom() : true; }

  bool keepAlive() const;
  void setKeepAlive(bool keepAlive);
  // True once the call's last answer has been given.
  bool isFinished() const;

 private:
  void answerResolve(std::optional<BridgeObject> data);
  void answerReject(BridgeRejection rejection);
  bool beginAnswer(bool& keepAlive, const char* what);

  BridgeValue callbackId_;
  std::string pluginName_;
  std::string methodName_;
  BridgeObject options_;
  std::shared_ptr<CallResponder> responder_;
  mutable std::mutex mutex_;
  bool keepAlive_ = false;
  bool finished_ = false;
};

using BridgeCallPtr = std::shared_ptr<BridgeCall>;

}  // namespace bridge
