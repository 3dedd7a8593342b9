// Clock: where a dispatch queue reads the time.
//
// The host runs its queues on SystemClock (monotonic). Tests give the main
// queue a VirtualClock, whose time moves only when the queue is advanced
// (DispatchQueue::advanceBy), so timers, fades and throttles are exact and
// instant. Both are safe to read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace platform {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

// Converts a number of seconds, as the platform's APIs take them, to a Duration.
inline Duration seconds(double value) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}
inline Duration milliseconds(std::int64_t value) { return std::chrono::milliseconds(value); }

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual bool isVirtual() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
  }
  bool isVirtual() const override { return false; }
  static std::shared_ptr<SystemClock> shared() {
    static auto clock = std::make_shared<SystemClock>();
    return clock;
  }
};

class VirtualClock final : public Clock {
 public:
  TimePoint now() const override { return TimePoint(Duration(ticks_.load())); }
  bool isVirtual() const override { return true; }
  // Moves time forward; only the queue that owns the clock calls this, so
  // that work due in between runs at its own instant.
  void setNow(TimePoint t) { ticks_.store(t.time_since_epoch().count()); }

 private:
  std::atomic<Duration::rep> ticks_{0};
};

}  // namespace platform
