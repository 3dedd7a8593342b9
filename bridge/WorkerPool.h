// WorkerPool: the threads on which the bridge delivers calls.
//
// Work is taken in order of submission by idle workers; when every worker is
// busy (a method that blocks on a download, say) another is started, up to
// maxThreads, so one slow call never holds up the others. One worker that
// runs out of work stays awake for spinTime (yielding the processor) before
// it sleeps, so a steady stream of calls is picked up without waking a sleeping
// thread each time. shutdown() lets queued work finish and joins the threads;
// work submitted after it is destroyed unrun (a call in it then answers
// itself with the bridge's dropped-call rejection).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/OnceCallback.h"

namespace bridge {

class WorkerPool {
 public:
  static constexpr std::chrono::microseconds defaultSpinTime{200};

  explicit WorkerPool(std::size_t maxThreads = 64, std::chrono::microseconds spinTime = defaultSpinTime);
  ~WorkerPool();

  using Work = platform::OnceCallback<void()>;
  void submit(Work work);
  void shutdown();

 private:
  void workerMain();
  // Waits, without the lock, until work is queued, the pool stops or the
  // spin time is over.
  void spin();

  std::size_t maxThreads_;
  std::chrono::microseconds spinTime_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Work> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;      // spinning or sleeping workers
  std::size_t spinning_ = 0;  // of those, the ones not asleep
  std::size_t sleeping_ = 0;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), read while spinning
  std::atomic<bool> stopping_{false};
};

}  // namespace bridge
