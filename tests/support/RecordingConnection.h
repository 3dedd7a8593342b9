// RecordingConnection: a bridge connection that keeps every message the
// router sends it, parsed, and lets a test wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "bridge/BridgeJson.h"
#include "bridge/Connection.h"

namespace testsupport {

class RecordingConnection : public bridge::Connection {
 public:
  void send(std::string message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(*bridge::parseJson(message)->asObject());
    changed_.notify_all();
  }
  // Waits (up to `timeout`) until `count` messages have arrived; returns them all.
  std::vector<bridge::BridgeObject> waitFor(std::size_t count,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
    return messages_;
  }
  std::vector<bridge::BridgeObject> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // The "event" messages received so far, as "plugin.event" names.
  std::vector<bridge::BridgeObject> events() {
    std::vector<bridge::BridgeObject> result;
    for (auto& message : messages())
      if (auto* type = message.find("type"); type && *type == bridge::BridgeValue("event")) result.push_back(message);
    return result;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bridge::BridgeObject> messages_;
};

}  // namespace testsupport
