#include "platform/DispatchQueue.h"

#include <cassert>
#include <future>

namespace platform {
namespace {

thread_local const DispatchQueue* currentQueue = nullptr;

struct CurrentQueueScope {
  explicit CurrentQueueScope(const DispatchQueue* queue) : previous(currentQueue) { currentQueue = queue; }
  ~CurrentQueueScope() { currentQueue = previous; }
  const DispatchQueue* previous;
};

std::mutex mainMutex;
std::shared_ptr<DispatchQueue> mainQueueInstance;

}  // namespace

DispatchQueue::DispatchQueue(std::string label, std::shared_ptr<Clock> clock, Driver driver)
    : label_(std::move(label)), clock_(std::move(clock)) {
  if (driver == Driver::ownThread) thread_ = std::thread([this] { threadMain(); });
}

DispatchQueue::~DispatchQueue() {
  stop();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // the queue's last owner was one of its own items
    else
      thread_.join();
  }
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label) {
  return std::make_shared<DispatchQueue>(std::move(label), SystemClock::shared(), Driver::ownThread);
}

DispatchQueue& DispatchQueue::main() { return *mainShared(); }

std::shared_ptr<DispatchQueue> DispatchQueue::mainShared() {
  std::lock_guard lock(mainMutex);
  if (!mainQueueInstance)
    mainQueueInstance = std::make_shared<DispatchQueue>("main", SystemClock::shared(), Driver::ownThread);
  return mainQueueInstance;
}

void DispatchQueue::setMain(std::shared_ptr<DispatchQueue> queue) {
  std::shared_ptr<DispatchQueue> previous;
  {
    std::lock_guard lock(mainMutex);
    previous = std::move(mainQueueInstance);
    mainQueueInstance = std::move(queue);
  }
  // `previous` is released outside the lock: its destructor may join a thread.
}

void DispatchQueue::push(Item item) {
  {
    std::lock_guard lock(mutex_);
    item.sequence = nextSequence_++;
    items_.push(std::move(item));
  }
  wake_.notify_all();
}

void DispatchQueue::async(Task task) {
  push(Item{clock_->now(), 0, std::move(task), nullptr, Duration{0}});
}

WorkHandle DispatchQueue::asyncAfter(Duration delay, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  if (delay < Duration{0}) delay = Duration{0};
  push(Item{clock_->now() + delay, 0, std::move(task), cancelled, Duration{0}});
  return WorkHandle(cancelled);
}

WorkHandle DispatchQueue::scheduleTimer(Duration interval, TimerRepeat repeat, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  if (interval < Duration{0}) interval = Duration{0};
  Duration period = repeat == TimerRepeat::repeating ? std::max(interval, Duration{1}) : Duration{0};
  push(Item{clock_->now() + interval, 0, std::move(task), cancelled, period});
  return WorkHandle(cancelled);
}

void DispatchQueue::sync(Task task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  async([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

bool DispatchQueue::isCurrent() const { return currentQueue == this; }

bool DispatchQueue::popDue(TimePoint now, Item& out) {
  std::lock_guard lock(mutex_);
  if (items_.empty() || items_.top().due > now) return false;
  out = items_.top();
  items_.pop();
  return true;
}

void DispatchQueue::execute(Item& item) {
  if (item.cancelled && item.cancelled->load()) return;
  CurrentQueueScope scope(this);
  item.task();
  if (item.interval > Duration{0} && !item.cancelled->load()) {
    item.due += item.interval;
    push(std::move(item));
  }
}

void DispatchQueue::run() {
  CurrentQueueScope scope(this);
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (items_.empty()) {
      wake_.wait(lock);
      continue;
    }
    TimePoint now = clock_->now();
    if (items_.top().due > now) {
      if (clock_->isVirtual())
        wake_.wait(lock);  // only advanceBy moves a virtual clock
      else
        wake_.wait_until(lock, std::chrono::steady_clock::time_point(items_.top().due.time_since_epoch()));
      continue;
    }
    Item item = items_.top();
    items_.pop();
    lock.unlock();
    execute(item);
    item = Item{};  // release the task's captures outside the lock
    lock.lock();
  }
}

void DispatchQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void DispatchQueue::threadMain() { run(); }

std::size_t DispatchQueue::runUntilIdle() {
  std::size_t count = 0;
  Item item;
  while (popDue(clock_->now(), item)) {
    execute(item);
    item = Item{};
    ++count;
  }
  return count;
}

void DispatchQueue::advanceBy(Duration delay) {
  auto* virtualClock = dynamic_cast<VirtualClock*>(clock_.get());
  assert(virtualClock && "advanceBy needs a VirtualClock");
  const TimePoint target = clock_->now() + delay;
  runUntilIdle();
  for (;;) {
    TimePoint next;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty() || items_.top().due > target) break;
      next = items_.top().due;
    }
    if (next > clock_->now()) virtualClock->setNow(next);
    runUntilIdle();
  }
  virtualClock->setNow(target);
  runUntilIdle();
}

Duration DispatchQueue::runUntilNoWork(Duration limit) {
  auto* virtualClock = dynamic_cast<VirtualClock*>(clock_.get());
  assert(virtualClock && "runUntilNoWork needs a VirtualClock");
  const TimePoint start = clock_->now();
  runUntilIdle();
  for (;;) {
    TimePoint next;
    {
      std::lock_guard lock(mutex_);
      while (!items_.empty() && items_.top().cancelled && items_.top().cancelled->load()) items_.pop();
      if (items_.empty()) break;
      next = items_.top().due;
    }
    if (next - start > limit) break;
    if (next > clock_->now()) virtualClock->setNow(next);
    runUntilIdle();
  }
  return clock_->now() - start;
}

std::size_t DispatchQueue::pendingCount() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

void Semaphore::signal() {
  {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  cv_.notify_one();
}

void Semaphore::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return count_ > 0; });
  --count_;
}

bool Semaphore::waitFor(Duration timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [&] { return count_ > 0; })) return false;
  --count_;
  return true;
}

}  // namespace platform
