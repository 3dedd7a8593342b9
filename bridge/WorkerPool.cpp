/*
 * Runs submitted work on threads started on demand, with mutex_ guarding the queue and the worker
 * counts. submit() queues an item, then may start a worker or wake one; workerMain() takes items
 * under the lock and runs them outside it.
 */
#include "bridge/WorkerPool.h"

namespace bridge {

// Zero is raised to one, since otherwise queued work would have no thread.
WorkerPool::WorkerPool(std::size_t maxThreads, std::chrono::microseconds spinTime)
    : maxThreads_(maxThreads == 0 ? 1 : maxThreads), spinTime_(spinTime) {}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::submit(Work work) {
  bool wakeOne = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(work));
    queued_.store(queue_.size(), std::memory_order_release);
    // With one idle worker and two items queued, a second thread starts.
    if (idle_ < queue_.size() && threads_.size() < maxThreads_) threads_.emplace_back([this] { workerMain(); });
    // A spinning worker sees the work by itself; a sleeper is woken only when
    // there is more work than spinners.
    wakeOne = sleeping_ > 0 && spinning_ < queue_.size();
  }
  if (wakeOne) wake_.notify_one();
}

void WorkerPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Taking the list out lets the joins run without the lock, which workers need to finish.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads)
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
}

void WorkerPool::spin() {
  auto until = std::chrono::steady_clock::now() + spinTime_;
  while (queued_.load(std::memory_order_acquire) == 0 && !stopping_.load(std::memory_order_acquire) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
}

void WorkerPool::workerMain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    // Only one worker spins at a time; the others go straight to sleep.
    if (queue_.empty() && !stopping_ && spinTime_.count() > 0 && spinning_ == 0) {
      ++spinning_;
      lock.unlock();
      spin();
      lock.lock();
      --spinning_;
    }
    ++sleeping_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --sleeping_;
    --idle_;
    // Queued work is still taken after stopping_ is set; only an empty queue ends the worker.
    if (queue_.empty()) return;  // stopping, nothing left
    auto work = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    lock.unlock();
    // Run unlocked, so the work may itself call submit().
    std::move(work).run();
    lock.lock();
  }
}

}  // namespace bridge
