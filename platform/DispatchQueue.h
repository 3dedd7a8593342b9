// DispatchQueue: a serial queue of work items with delayed work and timers.
//
// One type serves as the main queue (the run loop that all user-interface
// work, animations and timers run on) and as the serial queues that URL
// session delegates use. A queue either runs on a thread of its own
// (Driver::ownThread) or is driven by the thread that calls run(), or, on a
// VirtualClock, by runUntilIdle() / advanceBy() from a test.
//
// Threads: async, asyncAfter, scheduleTimer, sync and cancel may be called
// from any thread. Work items run one at a time, in order of due time and
// then of submission. sync() from the queue's own thread runs inline.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/OnceCallback.h"

namespace platform {

// Work that runs once (async, asyncAfter) is move-only, so it may own what
// it captures (a completion, say); timers and sync() run a copyable task.
using Task = std::function<void()>;
using OnceTask = OnceCallback<void()>;

// Handle on delayed work or a timer; cancel() prevents any further run and is
// safe to call more than once, from any thread.
class WorkHandle {
 public:
  WorkHandle() = default;
  explicit WorkHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  void cancel() {
    if (cancelled_) cancelled_->store(true);
  }
  bool isCancelled() const { return !cancelled_ || cancelled_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

enum class TimerRepeat { once, repeating };

class DispatchQueue {
 public:
  enum class Driver { ownThread, caller };

  DispatchQueue(std::string label, std::shared_ptr<Clock> clock, Driver driver);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  // A serial queue on its own thread with the system clock.
  static std::shared_ptr<DispatchQueue> makeSerial(std::string label);

  // The process's main queue. The host installs one driven by its main
  // thread; tests install one on a VirtualClock.
  static DispatchQueue& main();
  static std::shared_ptr<DispatchQueue> mainShared();
  static void setMain(std::shared_ptr<DispatchQueue> queue);

  const std::string& label() const { return label_; }
  Clock& clock() const { return *clock_; }
  TimePoint now() const { return clock_->now(); }

  void async(OnceTask task);
  WorkHandle asyncAfter(Duration delay, OnceTask task);
  WorkHandle scheduleTimer(Duration interval, TimerRepeat repeat, Task task);
  // Runs `task` on the queue and waits for it; inline when already on it.
  void sync(Task task);
  bool isCurrent() const;

  // Caller-driven queues: run() serves work until stop(); stop() may be called
  // from any thread (also from a work item) and makes run() return.
  void run();
  void stop();

  // Runs every item that is due now, including items they submit that are due
  // now too; returns how many ran. Never waits and never moves the clock.
  std::size_t runUntilIdle();
  // VirtualClock only: moves time forward by `delay`, running each item at
  // the instant it is due, then runs what is due at the end.
  void advanceBy(Duration delay);
  // VirtualClock only: advances to each pending item in turn until nothing is
  // scheduled at all (timers that repeat forever make this stop after
  // `limit`). Returns the time advanced.
  Duration runUntilNoWork(Duration limit = std::chrono::hours(24));

  // Number of items not yet run (cancelled ones included until skipped).
  std::size_t pendingCount() const;

 private:
  // The queue's state lives apart from the object so that a work item may
  // drop the last reference to its own queue: the queue's thread keeps the
  // state alive until its loop has returned.
  struct Core;

  std::string label_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

// A counting semaphore with a timed wait, as the platform's dispatch offers.
class Semaphore {
 public:
  explicit Semaphore(int initial = 0) : count_(initial) {}
  void signal();
  void wait();
  // Returns false when `timeout` passed first (real time).
  bool waitFor(Duration timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_;
};

}  // namespace platform
