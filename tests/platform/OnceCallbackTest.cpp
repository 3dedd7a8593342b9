/*
 * Checks that a callback which may run once gives up its captures at the right moment. Running it
 * through std::move consumes it and leaves it null, moving it hands the captures to the new owner,
 * and destroying it unrun releases them too. Weak pointers show when the captures are gone.
 */
#include "platform/OnceCallback.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/DispatchQueue.h"

namespace {

using platform::OnceCallback;

TEST(OnceCallbackTest, RunsOnceAndIsNullAfterwards) {
  int runs = 0;
  // The counter is raised before the addition, so the first run with 10 returns 1 + 10 = 11.
  OnceCallback<int(int)> callback = [&runs](int x) { return ++runs + x; };
  ASSERT_FALSE(callback.isNull());
  EXPECT_EQ(std::move(callback).run(10), 11);
  EXPECT_TRUE(callback.isNull());  // NOLINT(bugprone-use-after-move): the state after run is the contract
  EXPECT_EQ(runs, 1);
}

// Captures may be move-only, and go when the callback has run or is destroyed.
TEST(OnceCallbackTest, OwnsMoveOnlyCapturesUntilItRunsOrGoes) {
  auto owned = std::make_unique<std::string>("payload");
  auto watched = std::make_shared<int>(1);
  std::weak_ptr<int> watch = watched;
  // The unique_ptr makes this lambda move-only, which std::function would not accept.
  OnceCallback<std::string()> callback = [text = std::move(owned), keep = std::move(watched)] { return *text; };
  OnceCallback<std::string()> moved = std::move(callback);
  EXPECT_TRUE(callback.isNull());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(std::move(moved).run(), "payload");
  // The moved callback is still in scope here, so it was the run that released the captures, not
  // its destructor.
  EXPECT_TRUE(watch.expired());

  auto again = std::make_shared<int>(2);
  std::weak_ptr<int> watchAgain = again;
  {
    OnceCallback<void()> unrun = [keep = std::move(again)] {};
  }
  EXPECT_TRUE(watchAgain.expired());
}

// A main-queue task may own a once-callback (a completion handed along).
TEST(OnceCallbackTest, TravelsThroughADispatchQueue) {
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::DispatchQueue queue("test", clock, platform::DispatchQueue::Driver::caller);
  std::string seen;
  OnceCallback<void(std::string)> completion = [&seen](std::string text) { seen = std::move(text); };
  // Owning the completion makes the task move-only as well, so the queue has to take tasks without
  // copying them. The task is due at 5 ms: it is still waiting after 4 and runs when the clock
  // reaches 5 exactly.
  queue.asyncAfter(std::chrono::milliseconds(5),
                   [completion = std::move(completion)]() mutable { std::move(completion).run("done"); });
  queue.advanceBy(std::chrono::milliseconds(4));
  EXPECT_EQ(seen, "");
  queue.advanceBy(std::chrono::milliseconds(1));
  EXPECT_EQ(seen, "done");
}

}  // namespace
