/*
 * Checks who hears a posted notification and when. Observers registered under an address are
 * called during post() and removed by that address; observers registered with a queue are removed
 * by the token they were given. The queue runs only when the test drives it, so posting, removing
 * and running happen in an exact order.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include "platform/DispatchQueue.h"

using namespace platform;

TEST(NotificationCenter, TargetObserversAreRemovedAllAtOnce) {
  NotificationCenter center;
  int a = 0, b = 0, other = 0;
  int observer = 0, otherObserver = 0;
  center.addObserver(&observer, "A", [&](const Notification&) { ++a; });
  center.addObserver(&observer, "B", [&](const Notification&) { ++b; });
  center.addObserver(&otherObserver, "A", [&](const Notification&) { ++other; });
  center.post("A");
  center.post("B");
  // One call drops both registrations made under this address. The other observer of "A" stays and
  // hears both posts, hence 2 for it and 1 for the others.
  center.removeObserver(&observer);
  center.post("A");
  center.post("B");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(other, 2);
}

TEST(NotificationCenter, BlockObserversRunOnTheirQueueAndCarryTheObject) {
  NotificationCenter center;
  auto queue = std::make_shared<DispatchQueue>("q", std::make_shared<VirtualClock>(), DispatchQueue::Driver::caller);
  std::vector<std::string> seen;
  auto token = center.addObserver("N", queue, [&](const Notification& n) {
    EXPECT_TRUE(queue->isCurrent());
    // The pointer form of any_cast gives null for another type, so the object has to be posted as
    // a std::string and not as a literal.
    seen.push_back(*std::any_cast<std::string>(&n.object));
  });
  center.post("N", std::string("one"));
  EXPECT_TRUE(seen.empty());  // queued, not run on the posting thread
  queue->runUntilIdle();
  EXPECT_EQ(seen, std::vector<std::string>{"one"});
  // Posted from the queue itself: delivered inline.
  queue->async([&] { center.post("N", std::string("two")); });
  queue->runUntilIdle();
  EXPECT_EQ(seen.size(), 2u);
}

TEST(NotificationCenter, RemovalDropsDeliveriesAlreadyQueued) {
  NotificationCenter center;
  auto queue = std::make_shared<DispatchQueue>("q", std::make_shared<VirtualClock>(), DispatchQueue::Driver::caller);
  int runs = 0;
  auto token = center.addObserver("N", queue, [&](const Notification&) { ++runs; });
  center.post("N");
  center.removeObserver(token);
  queue->runUntilIdle();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, AnObserverMayRemoveItselfWhileBeingCalled) {
  NotificationCenter center;
  int observer = 0, runs = 0;
  center.addObserver(&observer, "N", [&](const Notification&) {
    ++runs;
    // The registration goes while its own callback is still running, so the center must keep that
    // callable and its walk over the observers valid until the call returns.
    center.removeObserver(&observer);
  });
  center.post("N");
  center.post("N");
  EXPECT_EQ(runs, 1);
}
