/*
 * Tests the dispatch queue in two ways. With a virtual clock the test itself drives the queue by
 * advancing time, so the instant at which each item runs can be compared exactly and nothing
 * sleeps. The other tests use real threads and cover serial order, nested sync, stopping, and
 * releasing a queue from its own work item.
 */
#include "platform/DispatchQueue.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// The clock must be declared before the queue, whose initializer takes it. Both share the one
// clock, so elapsed() read inside a work item gives the instant at which that item runs.
struct VirtualQueue {
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  DispatchQueue queue{"test", clock, DispatchQueue::Driver::caller};
  Duration elapsed() const { return clock->now().time_since_epoch(); }
};

}  // namespace

TEST(DispatchQueueVirtualClock, DelayedWorkRunsExactlyAtItsInstant) {
  VirtualQueue v;
  std::vector<std::pair<std::string, Duration>> log;
  auto record = [&](std::string name) { return [&, name] { log.emplace_back(name, v.elapsed()); }; };
  v.queue.asyncAfter(500ms, record("b"));
  v.queue.asyncAfter(200ms, record("a"));
  v.queue.asyncAfter(500ms, record("c"));  // same instant: submission order
  v.queue.async(record("now"));

  // At 199 ms only the undelayed item has run, stamped 0. One more millisecond reaches "a" at 200,
  // and another 300 reach "b" and "c" at 500.
  v.queue.advanceBy(199ms);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], std::make_pair(std::string("now"), Duration(0)));
  v.queue.advanceBy(1ms);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], std::make_pair(std::string("a"), Duration(200ms)));
  v.queue.advanceBy(300ms);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].first, "b");
  EXPECT_EQ(log[3].first, "c");
  EXPECT_EQ(log[3].second, Duration(500ms));
  EXPECT_EQ(v.elapsed(), Duration(500ms));
}

// Delays count from the instant of the item that schedules them, not from the end of the advance:
// 100 + 50 gives 150 ms, although the clock is moved by a whole second.
TEST(DispatchQueueVirtualClock, WorkScheduledByWorkRunsAtItsOwnInstant) {
  VirtualQueue v;
  std::vector<Duration> seen;
  v.queue.asyncAfter(100ms, [&] {
    seen.push_back(v.elapsed());
    v.queue.asyncAfter(50ms, [&] { seen.push_back(v.elapsed()); });
    v.queue.async([&] { seen.push_back(v.elapsed()); });
  });
  v.queue.advanceBy(1s);
  EXPECT_EQ(seen, (std::vector<Duration>{100ms, 100ms, 150ms}));
}

TEST(DispatchQueueVirtualClock, CancelledWorkNeverRuns) {
  VirtualQueue v;
  int runs = 0;
  auto handle = v.queue.asyncAfter(10ms, [&] { ++runs; });
  handle.cancel();
  handle.cancel();
  v.queue.advanceBy(1s);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(handle.isCancelled());
}

TEST(DispatchQueueVirtualClock, RepeatingTimersFireEveryIntervalUntilCancelled) {
  VirtualQueue v;
  std::vector<Duration> fired;
  // Declared before it is assigned because the callback captures it by reference in order to
  // cancel itself.
  WorkHandle timer;
  timer = v.queue.scheduleTimer(100ms, TimerRepeat::repeating, [&] {
    fired.push_back(v.elapsed());
    if (fired.size() == 3) timer.cancel();
  });
  v.queue.advanceBy(1s);
  EXPECT_EQ(fired, (std::vector<Duration>{100ms, 200ms, 300ms}));
  // Zero shows that the cancelled timer left nothing pending; a live repeating timer would always
  // have a next firing.
  EXPECT_EQ(v.queue.runUntilNoWork(), Duration(0));
}

TEST(DispatchQueueVirtualClock, RunUntilNoWorkAdvancesThroughEveryPendingItem) {
  VirtualQueue v;
  int runs = 0;
  v.queue.asyncAfter(2s, [&] { ++runs; });
  v.queue.asyncAfter(5s, [&] { ++runs; });
  // Both delays count from the same start, so the total is 5 s and not 7.
  EXPECT_EQ(v.queue.runUntilNoWork(), Duration(5s));
  EXPECT_EQ(runs, 2);
}

TEST(DispatchQueueThreads, SyncFromTheQueueItselfRunsInline) {
  auto queue = DispatchQueue::makeSerial("serial");
  std::atomic<int> value{0};
  queue->sync([&] {
    EXPECT_TRUE(queue->isCurrent());
    queue->sync([&] { value = 1; });  // would deadlock if not inline
  });
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(queue->isCurrent());
}

TEST(DispatchQueueThreads, SerialQueueRunsItemsInOrderOneAtATime) {
  auto queue = DispatchQueue::makeSerial("serial");
  std::vector<int> order;
  std::atomic<int> running{0};
  // Neither this flag nor the vector is atomic: they depend on the queue running one item at a
  // time.
  bool overlapped = false;
  for (int i = 0; i < 100; ++i)
    queue->async([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  // An empty sync waits behind the 100 items, so the results can be read afterwards.
  queue->sync([] {});
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(DispatchQueueThreads, CallerDrivenQueueStopsFromAnyThread) {
  auto queue = std::make_shared<DispatchQueue>("main", SystemClock::shared(), DispatchQueue::Driver::caller);
  int ran = 0;
  queue->async([&] { ++ran; });
  // The stop is itself a work item, submitted from another thread while this one is in run(). The
  // earlier item is already queued and so runs first.
  std::thread stopper([&] { queue->asyncAfter(10ms, [&] { queue->stop(); }); });
  queue->run();
  stopper.join();
  EXPECT_EQ(ran, 1);
}

TEST(Semaphore, WaitForTimesOutOrTakesASignal) {
  Semaphore semaphore;
  EXPECT_FALSE(semaphore.waitFor(1ms));
  semaphore.signal();
  EXPECT_TRUE(semaphore.waitFor(1ms));
  std::thread signaller([&] { semaphore.signal(); });
  semaphore.wait();
  signaller.join();
}

TEST(DispatchQueueThreads, AWorkItemMayReleaseTheLastReferenceToItsQueue) {
  Semaphore done;
  auto queue = DispatchQueue::makeSerial("self-releasing");
  // Kept on the heap so that the work item can destroy it. After the reset below it is the only
  // reference the test still holds.
  std::shared_ptr<DispatchQueue>* holder = new std::shared_ptr<DispatchQueue>(queue);
  queue.reset();
  (*holder)->async([holder, &done] {
    delete holder;  // the queue object goes while its own item runs
    done.signal();
  });
  // The signal is sent through the item's own captures after the delete, so the running closure
  // must outlive the queue object.
  EXPECT_TRUE(done.waitFor(std::chrono::seconds(5)));
}
