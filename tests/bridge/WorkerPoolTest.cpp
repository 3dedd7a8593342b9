#include "bridge/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Every piece of work runs exactly once, whether a worker is spinning,
// asleep or busy when it arrives, and with or without spinning at all.
TEST(WorkerPoolTest, RunsEveryPieceOfWorkFromManySubmitters) {
  for (std::chrono::microseconds spin : {0us, 200us, 50000us}) {
    SCOPED_TRACE(spin.count());
    std::atomic<int> done{0};
    {
      bridge::WorkerPool pool(8, spin);
      std::vector<std::thread> submitters;
      for (int t = 0; t < 4; ++t)
        submitters.emplace_back([&] {
          for (int i = 0; i < 500; ++i) pool.submit([&] { done.fetch_add(1); });
        });
      for (auto& thread : submitters) thread.join();
      pool.shutdown();  // lets the queued work finish
    }
    EXPECT_EQ(done.load(), 2000);
  }
}

// A blocked call does not hold up the next one: another worker takes it.
TEST(WorkerPoolTest, StartsAnotherWorkerWhenAllAreBusy) {
  bridge::WorkerPool pool(4, 200us);
  std::promise<void> release;
  auto released = release.get_future().share();
  pool.submit([released] { released.wait(); });
  std::promise<void> second;
  pool.submit([&] { second.set_value(); });
  EXPECT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
  release.set_value();
}

// Shutting down while workers spin or sleep returns without waiting for the
// spin time to run out, and work submitted afterwards is dropped.
TEST(WorkerPoolTest, ShutdownEndsSpinningAndSleepingWorkers) {
  std::atomic<int> done{0};
  bridge::WorkerPool pool(4, std::chrono::microseconds(std::chrono::hours(1)));
  pool.submit([&] { done.fetch_add(1); });
  while (done.load() == 0) std::this_thread::yield();
  pool.shutdown();
  pool.submit([&] { done.fetch_add(1); });
  EXPECT_EQ(done.load(), 1);
}

}  // namespace

namespace {

// Work submitted after shutdown is let go unrun, so what it holds (a call)
// is released there and then.
TEST(WorkerPoolTest, WorkSubmittedAfterShutdownIsReleasedUnrun) {
  bridge::WorkerPool pool(2, 0us);
  pool.shutdown();
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  bool ran = false;
  pool.submit([held = std::move(held), &ran] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
