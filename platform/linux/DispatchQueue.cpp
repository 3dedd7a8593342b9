/*
 * Runs queued tasks by due time, then by order of submission. The queue's methods wrap a task in
 * an Item and push it onto the heap in Core; run() or runUntilIdle() takes due items off and
 * executes them without the lock, so a task may queue more work. Core is shared separately from
 * the DispatchQueue, which lets a loop finish after a task drops the last reference to the queue.
 * On a virtual clock, advanceBy() and runUntilNoWork() move the time.
 */
#include "platform/DispatchQueue.h"

#include <cassert>
#include <future>
#include <algorithm>

namespace platform {

struct DispatchQueue::Core {
  struct Item {
    TimePoint due;
    std::uint64_t sequence = 0;
    OnceTask task;    // work that runs once
    Task repeating;   // a timer's task
    // Null for async() items, which cannot be cancelled.
    std::shared_ptr<std::atomic<bool>> cancelled;
    Duration interval{0};  // > 0 for a repeating timer
  };
  // The heap functions put the greatest item in front, so ordering by "later" brings the earliest
  // there. Equal due times fall back on the sequence, first in first out.
  struct Later {
    bool operator()(const Item& a, const Item& b) const {
      return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
    }
  };

  explicit Core(std::shared_ptr<Clock> c) : clock(std::move(c)) {}

  void push(Item item);
  bool popDue(TimePoint now, Item& out);
  // The caller holds the mutex and has checked that items is not empty. pop_heap moves the front
  // item to the back, where it can be moved out.
  Item takeFirst() {
    std::pop_heap(items.begin(), items.end(), Later{});
    Item item = std::move(items.back());
    items.pop_back();
    return item;
  }
  void execute(Item& item);
  void run();
  void stop();
  std::size_t runUntilIdle();

  std::shared_ptr<Clock> clock;
  mutable std::mutex mutex;
  std::condition_variable wake;
  // A heap (Later on top) of move-only items.
  std::vector<Item> items;
  std::uint64_t nextSequence = 0;
  bool stopping = false;
};

namespace {

// The core whose work this thread is running, or null; isCurrent() compares against it.
thread_local const void* currentCore = nullptr;

struct CurrentQueueScope {
  explicit CurrentQueueScope(const void* core) : previous(currentCore) { currentCore = core; }
  // Restoring, not clearing, lets a task of one queue drain another and still count as running on
  // its own.
  ~CurrentQueueScope() { currentCore = previous; }
  const void* previous;
};

std::mutex mainMutex;
std::shared_ptr<DispatchQueue> mainQueueInstance;

}  // namespace

void DispatchQueue::Core::push(Item item) {
  {
    std::lock_guard lock(mutex);
    // Numbered under the lock, replacing the 0 callers pass, so numbers follow the order of
    // pushes.
    item.sequence = nextSequence++;
    items.push_back(std::move(item));
    std::push_heap(items.begin(), items.end(), Later{});
  }
  wake.notify_all();
}

bool DispatchQueue::Core::popDue(TimePoint now, Item& out) {
  std::lock_guard lock(mutex);
  if (items.empty() || items.front().due > now) return false;
  out = takeFirst();
  return true;
}

void DispatchQueue::Core::execute(Item& item) {
  // A cancelled item stays in the heap until its turn and then does nothing.
  if (item.cancelled && item.cancelled->load()) return;
  CurrentQueueScope scope(this);
  if (item.task) {
    std::move(item.task).run();
    return;
  }
  if (item.repeating) item.repeating();
  // Checked again because the task may have cancelled its own timer. The flag is never null here:
  // only scheduleTimer() sets a positive interval, and it sets the flag too.
  if (item.interval > Duration{0} && !item.cancelled->load()) {
    // Counted from the last due time, so delays do not add up: a 10 ms timer due at 100 but run at
    // 103 is next due at 110.
    item.due += item.interval;
    push(std::move(item));
  }
}

void DispatchQueue::Core::run() {
  CurrentQueueScope scope(this);
  std::unique_lock lock(mutex);
  // stop() takes effect between items; those still queued are not run.
  while (!stopping) {
    if (items.empty()) {
      wake.wait(lock);
      continue;
    }
    TimePoint now = clock->now();
    if (items.front().due > now) {
      if (clock->isVirtual())
        wake.wait(lock);  // only advanceBy moves a virtual clock
      else
        wake.wait_until(lock, std::chrono::steady_clock::time_point(items.front().due.time_since_epoch()));
      // A wake-up may mean an earlier item, a stop or nothing at all, so everything is checked
      // afresh.
      continue;
    }
    Item item = takeFirst();
    lock.unlock();
    execute(item);
    item = Item{};  // release the task's captures outside the lock
    lock.lock();
  }
}

void DispatchQueue::Core::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
}

std::size_t DispatchQueue::Core::runUntilIdle() {
  std::size_t count = 0;
  Item item;
  // The clock is read on each pass, so work that a task queues for now runs in this same call.
  while (popDue(clock->now(), item)) {
    execute(item);
    item = Item{};
    ++count;
  }
  return count;
}

DispatchQueue::DispatchQueue(std::string label, std::shared_ptr<Clock> clock, Driver driver)
    : label_(std::move(label)), clock_(clock), core_(std::make_shared<Core>(std::move(clock))) {
  // The thread captures the core and not this, so it can outlast the queue object.
  if (driver == Driver::ownThread) thread_ = std::thread([core = core_] { core->run(); });
}

DispatchQueue::~DispatchQueue() {
  // Stopping comes first; otherwise join() would wait for a loop that never ends.
  core_->stop();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // the last owner was one of the queue's own items; its thread holds the core
    else
      thread_.join();
  }
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label) {
  return std::make_shared<DispatchQueue>(std::move(label), SystemClock::shared(), Driver::ownThread);
}

// The reference is good only while the queue stays installed or someone else owns it.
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

void DispatchQueue::async(OnceTask task) {
  core_->push(Core::Item{clock_->now(), 0, std::move(task), {}, nullptr, Duration{0}});
}

WorkHandle DispatchQueue::asyncAfter(Duration delay, OnceTask task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  if (delay < Duration{0}) delay = Duration{0};
  core_->push(Core::Item{clock_->now() + delay, 0, std::move(task), {}, cancelled, Duration{0}});
  return WorkHandle(cancelled);
}

WorkHandle DispatchQueue::scheduleTimer(Duration interval, TimerRepeat repeat, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  if (interval < Duration{0}) interval = Duration{0};
  // A repeating timer gets at least one tick, since execute() takes a period of zero as one-shot.
  Duration period = repeat == TimerRepeat::repeating ? std::max(interval, Duration{1}) : Duration{0};
  // A one-shot timer runs its task through the repeating slot too: the task is copyable.
  core_->push(Core::Item{clock_->now() + interval, 0, {}, std::move(task), cancelled, period});
  return WorkHandle(cancelled);
}

void DispatchQueue::sync(Task task) {
  // Waiting here from the queue's own work would block the thread that has to run the task.
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // Capturing by reference works because this call does not return before the task is done. Some
  // other thread must be running the queue, or the wait does not end.
  async([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

bool DispatchQueue::isCurrent() const { return currentCore == core_.get(); }

void DispatchQueue::run() {
  auto core = core_;  // kept alive even if a work item releases this queue
  core->run();
}

void DispatchQueue::stop() { core_->stop(); }

std::size_t DispatchQueue::runUntilIdle() {
  auto core = core_;
  return core->runUntilIdle();
}

void DispatchQueue::advanceBy(Duration delay) {
  auto* virtualClock = dynamic_cast<VirtualClock*>(clock_.get());
  assert(virtualClock && "advanceBy needs a VirtualClock");
  auto core = core_;
  const TimePoint target = clock_->now() + delay;
  core->runUntilIdle();
  // Steps the clock to each due time instead of jumping, so tasks see their own moment. Advancing
  // by 10 with items due at 3 and 7, the first queueing one for 5, stops at 3, 5, 7 and then 10.
  for (;;) {
    TimePoint next;
    {
      std::lock_guard lock(core->mutex);
      if (core->items.empty() || core->items.front().due > target) break;
      next = core->items.front().due;
    }
    if (next > virtualClock->now()) virtualClock->setNow(next);
    core->runUntilIdle();
  }
  virtualClock->setNow(target);
  core->runUntilIdle();
}

Duration DispatchQueue::runUntilNoWork(Duration limit) {
  auto* virtualClock = dynamic_cast<VirtualClock*>(clock_.get());
  assert(virtualClock && "runUntilNoWork needs a VirtualClock");
  auto core = core_;
  const TimePoint start = virtualClock->now();
  core->runUntilIdle();
  for (;;) {
    TimePoint next;
    std::vector<Core::Item> skipped;  // destroyed outside the lock: their captures may queue work
    {
      std::lock_guard lock(core->mutex);
      // Cancelled items at the front are removed so that they do not move the clock or count as
      // work.
      while (!core->items.empty() && core->items.front().cancelled && core->items.front().cancelled->load())
        skipped.push_back(core->takeFirst());
      if (core->items.empty()) break;
      next = core->items.front().due;
    }
    // An item due exactly at the limit still runs. A repeating timer never leaves the heap empty,
    // so the limit is what ends the loop.
    if (next - start > limit) break;
    if (next > virtualClock->now()) virtualClock->setNow(next);
    core->runUntilIdle();
  }
  return virtualClock->now() - start;
}

std::size_t DispatchQueue::pendingCount() const {
  std::lock_guard lock(core_->mutex);
  // Includes items not yet due and cancelled ones still in the heap, but not one being executed.
  return core_->items.size();
}

void Semaphore::signal() {
  // Notified under the lock: a waiter that sees the count may return and
  // destroy the semaphore at once, so nothing may touch it after unlocking.
  std::lock_guard lock(mutex_);
  ++count_;
  cv_.notify_one();
}

void Semaphore::wait() {
  std::unique_lock lock(mutex_);
  // The predicate covers a signal that came before the wait as well as spurious wake-ups.
  cv_.wait(lock, [&] { return count_ > 0; });
  --count_;
}

bool Semaphore::waitFor(Duration timeout) {
  std::unique_lock lock(mutex_);
  // On a timeout the count is left as it was.
  if (!cv_.wait_for(lock, timeout, [&] { return count_ > 0; })) return false;
  --count_;
  return true;
}

}  // namespace platform
