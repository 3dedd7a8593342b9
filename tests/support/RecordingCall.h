// RecordingCall and CallRecorder: a BridgeCall whose answers are recorded in
// order, for tests that call a plugin without a router.
//
// CallRecorder is the responder: thread-safe, it keeps every answer (with
// the time of the clock it was given, if any) and lets a test wait for them.
// RecordingCall makes a call answered to a recorder of its own; a test that
// drops `call` without an answer sees the bridge's dropped-call rejection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/BridgeCall.h"

namespace testsupport {

struct RecordedAnswer {
  bool resolved = false;
  std::optional<bridge::BridgeObject> data;  // resolves
  bool keepAlive = false;                    // resolves
  bridge::BridgeRejection rejection;         // rejects
  std::chrono::milliseconds at{0};           // the recorder's clock, when it has one

  bool rejected() const { return !resolved; }
};

class CallRecorder : public bridge::CallResponder {
 public:
  using Clock = std::function<std::chrono::milliseconds()>;
  explicit CallRecorder(Clock clock = {}) : clock_(std::move(clock)) {}

  void callResolved(const bridge::BridgeCall&, std::optional<bridge::BridgeObject> data, bool keepAlive) override {
    record(RecordedAnswer{true, std::move(data), keepAlive, {}, {}});
  }
  void callRejected(const bridge::BridgeCall&, const bridge::BridgeRejection& rejection) override {
    record(RecordedAnswer{false, std::nullopt, false, rejection, {}});
  }

  std::vector<RecordedAnswer> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }
  // Waits (up to `timeout`) until `count` answers have come; returns them all.
  std::vector<RecordedAnswer> waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return answers_.size() >= count; });
    return answers_;
  }

 private:
  void record(RecordedAnswer answer) {
    if (clock_) answer.at = clock_();
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
    changed_.notify_all();
  }

  Clock clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedAnswer> answers_;
};

class RecordingCall {
 public:
  RecordingCall(std::string plugin, std::string method, bridge::BridgeObject options = {},
                bridge::BridgeValue id = bridge::BridgeValue(1), CallRecorder::Clock clock = {})
      : recorder(std::make_shared<CallRecorder>(std::move(clock))),
        call(std::make_shared<bridge::BridgeCall>(std::move(id), std::move(plugin), std::move(method),
                                                  std::move(options), recorder)) {}

  std::vector<RecordedAnswer> answers() const { return recorder->answers(); }
  bool answered() const { return recorder->size() > 0; }
  // The only answer (fails the test when there is not exactly one).
  RecordedAnswer only() const;

  std::shared_ptr<CallRecorder> recorder;
  bridge::BridgeCallPtr call;
};

}  // namespace testsupport
