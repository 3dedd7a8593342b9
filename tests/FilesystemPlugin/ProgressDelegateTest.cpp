/*
 * Checks how often a ProgressDelegate passes byte counts on, using a virtual clock so that no test
 * has to sleep. Each step sets the clock, feeds one bytesWritten callback and lets the delegate's
 * listener append what it emits to a vector. The tests compare that vector with the full expected
 * list, so an extra emission fails just as a missing one does.
 */
#include "FilesystemPlugin/ProgressDelegate.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Emission = std::pair<std::int64_t, std::int64_t>;

// The delegate's listener captures `this`, so a Throttle must stay where it was built. `clock` and
// `emitted` are declared before `delegate` because members are initialized in that order and the
// delegate uses both.
struct Throttle {
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  std::vector<Emission> emitted;
  ProgressDelegate delegate{[](auto&, auto&, auto&) {},
                            [this](std::int64_t bytes, std::int64_t total) { emitted.emplace_back(bytes, total); },
                            clock};
  void at(int milliseconds, std::int64_t total, std::int64_t expected) {
    clock->setNow(platform::TimePoint(platform::milliseconds(milliseconds)));
    delegate.bytesWritten(total, expected);
  }
};

// The interval counts from the last emission, not the last callback: after the one at 100 ms, the
// callbacks at 150 and 199 ms are only 50 and 99 ms later. The final one passes because 100 of 100
// bytes are written, and it moves the timestamp to 0.199 s.
TEST(ProgressDelegateTest, KnownTotalsEmitAtMostEveryTenthOfASecondAndAtTheEnd) {
  Throttle t;
  t.at(0, 10, 100);    // first: always
  t.at(50, 20, 100);   // too soon
  t.at(99, 30, 100);   // too soon
  t.at(100, 40, 100);  // 0.1 s after the first
  t.at(150, 50, 100);  // too soon
  t.at(199, 99, 100);  // too soon
  t.at(199, 100, 100);  // total reached: always
  EXPECT_EQ(t.emitted, (std::vector<Emission>{{10, 100}, {40, 100}, {100, 100}}));
  EXPECT_DOUBLE_EQ(t.delegate.lastEmitTimestamp(), 0.199);
}

// Both -1 and 0 as the expected size mean an unknown total, which is emitted as 0. The callbacks
// are 1 ms apart, so none of them is throttled.
TEST(ProgressDelegateTest, UnknownTotalsEmitEveryCallbackWithZero) {
  Throttle t;
  for (int i = 1; i <= 5; ++i) t.at(i, i * 10, -1);
  t.at(6, 60, 0);
  EXPECT_EQ(t.emitted, (std::vector<Emission>{{10, 0}, {20, 0}, {30, 0}, {40, 0}, {50, 0}, {60, 0}}));
}

// A clock reading of 0 must not be mistaken for a recent emission. The second callback at the same
// instant is held back.
TEST(ProgressDelegateTest, TheFirstCallbackEmitsEvenAtTimeZero) {
  Throttle t;
  t.at(0, 1, 1000);
  t.at(0, 2, 1000);
  EXPECT_EQ(t.emitted, (std::vector<Emission>{{1, 1000}}));
}

}  // namespace
