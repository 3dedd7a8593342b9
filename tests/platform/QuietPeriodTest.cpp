#include "platform/QuietPeriod.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr Duration length = 250ms;

// One call beginning ('b') or the last one ending ('q', which reports
// quieted()) at an instant of the virtual clock.
struct Step {
  int atMs;
  char what;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<int> runsAtMs;  // when the action ran, within 3 s
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class QuietPeriodScript : public ::testing::TestWithParam<Case> {
 protected:
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  DispatchQueue queue_{"test", clock_, DispatchQueue::Driver::caller};
  int elapsedMs() const {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch()).count());
  }
  void advanceTo(int ms) { queue_.advanceBy(std::chrono::milliseconds(ms - elapsedMs())); }
};

TEST_P(QuietPeriodScript, RunsOncePerQuietPeriod) {
  bool busy = false;
  std::vector<int> runs;
  auto period = std::make_shared<QuietPeriod>(queue_, length, [&] { return busy; }, [&] { runs.push_back(elapsedMs()); });
  for (const Step& step : GetParam().steps) {
    advanceTo(step.atMs);
    busy = step.what == 'b';
    if (step.what == 'q') period->quieted();
  }
  advanceTo(3000);
  EXPECT_EQ(runs, GetParam().runsAtMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietPeriodScript,
    ::testing::Values(
        // A host that never had a call is left alone.
        Case{"NeverQuieted", {}, {}},
        Case{"OneQuietRunsOnceAfterTheLength", {{0, 'q'}}, {250}},
        // Each call ending within the period starts it again.
        Case{"QuietAgainRestartsThePeriod", {{0, 'q'}, {100, 'b'}, {120, 'q'}, {300, 'b'}, {330, 'q'}}, {580}},
        // A call under way when the period ends: nothing until it ends.
        Case{"BusyAtTheEndWaitsForTheNextQuiet", {{0, 'q'}, {200, 'b'}, {900, 'q'}}, {1150}},
        Case{"BusyFromThenOnNeverRuns", {{0, 'q'}, {10, 'b'}}, {}},
        // Idle for a long while: one run, not one per period.
        Case{"EachQuietPeriodRunsOnce", {{0, 'q'}, {1000, 'b'}, {1100, 'q'}}, {250, 1350}},
        Case{"QuietExactlyAtTheEndStartsANewPeriod", {{0, 'q'}, {250, 'q'}}, {250, 500}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A stream of short calls costs no growing queue: one check at a time.
TEST(QuietPeriod, KeepsOneItemPendingHoweverManyQuiets) {
  auto clock = std::make_shared<VirtualClock>();
  DispatchQueue queue{"test", clock, DispatchQueue::Driver::caller};
  int runs = 0;
  auto period = std::make_shared<QuietPeriod>(queue, length, [] { return false; }, [&] { ++runs; });
  for (int i = 0; i < 1000; ++i) {
    period->quieted();
    EXPECT_LE(queue.pendingCount(), 1u);
    queue.advanceBy(1ms);
  }
  EXPECT_EQ(runs, 0);
  queue.advanceBy(length);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(queue.pendingCount(), 0u);
}

// Destroyed with a check pending: the check does nothing.
TEST(QuietPeriod, GoneBeforeItsCheckRunsNothing) {
  auto clock = std::make_shared<VirtualClock>();
  DispatchQueue queue{"test", clock, DispatchQueue::Driver::caller};
  int runs = 0;
  auto period = std::make_shared<QuietPeriod>(queue, length, [] { return false; }, [&] { ++runs; });
  period->quieted();
  period.reset();
  queue.advanceBy(length * 2);
  EXPECT_EQ(runs, 0);
}

}  // namespace
