// WorkerPool: the threads on which the bridge delivers calls.
//
// Work is taken in order of submission by idle workers; when every worker is
// busy (a method that blocks on a download, say) another is started, up to
// maxThreads, so one slow call never holds up the others. shutdown() lets
// queued work finish and joins the threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace bridge {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t maxThreads = 64);
  ~WorkerPool();

  void submit(std::function<void()> work);
  void shutdown();

 private:
  void workerMain();

  std::size_t maxThreads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace bridge
