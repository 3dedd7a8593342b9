// Views on virtual time: observation, animations of alpha, autoresizing and
// centring constraints.
#include "platform/View.h"

#include <gtest/gtest.h>

#include "platform/ActivityIndicatorView.h"
#include "platform/DispatchQueue.h"
#include "platform/LayoutConstraint.h"

using namespace platform;
using ms = std::chrono::milliseconds;

namespace {

// Gives each test its own main queue on a virtual clock. Time moves only when the test advances
// the queue, so animations can be checked at exact milliseconds without sleeping.
class ViewModel : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = std::make_shared<DispatchQueue>("main", std::make_shared<VirtualClock>(), DispatchQueue::Driver::caller);
    DispatchQueue::setMain(queue_);
  }
  // The main queue is global, so it is cleared here to keep a later test from running on this
  // one's clock.
  void TearDown() override { DispatchQueue::setMain(nullptr); }
  std::shared_ptr<DispatchQueue> queue_;
};

TEST_F(ViewModel, ObservationsSeeFrameAndBoundsUntilRemoved) {
  auto view = std::make_shared<View>(Rect{{0, 0}, {10, 10}});
  std::vector<std::pair<ViewKeyPath, Rect>> seen;
  auto frame = view->addObserver(ViewKeyPath::frame, [&](View&, const ViewChange& c) { seen.emplace_back(c.keyPath, c.newValue); });
  auto bounds = view->addObserver(ViewKeyPath::bounds, [&](View&, const ViewChange& c) { seen.emplace_back(c.keyPath, c.newValue); });
  // Each setter notifies only the observers of its own key path: two changes give two entries,
  // although setBounds below also alters the frame's size.
  view->setFrame({{1, 2}, {30, 40}});
  view->setBounds({{0, 0}, {50, 60}});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(ViewKeyPath::frame, Rect{{1, 2}, {30, 40}}));
  EXPECT_EQ(seen[1], std::make_pair(ViewKeyPath::bounds, Rect{{0, 0}, {50, 60}}));
  // Setting the bounds keeps the frame's origin {1, 2} and takes over the new size {50, 60}.
  EXPECT_EQ(view->frame(), (Rect{{1, 2}, {50, 60}}));

  view->removeObserver(frame);
  view->removeObserver(frame);  // twice is harmless
  view->setFrame({{0, 0}, {1, 1}});
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(view->observationCount(), 1u);
  view->removeObserver(bounds);
  EXPECT_EQ(view->observationCount(), 0u);
}

TEST_F(ViewModel, AnObserverMayRemoveAnotherDuringTheCallback) {
  auto view = std::make_shared<View>();
  int secondCalls = 0;
  std::shared_ptr<ViewObservation> second;
  // Captures the variable second by reference, because it is only assigned on the next line. The
  // first observer runs first and removes the other, which must then be skipped even though it was
  // registered when the change began.
  auto first = view->addObserver(ViewKeyPath::frame, [&](View& v, const ViewChange&) { v.removeObserver(second); });
  second = view->addObserver(ViewKeyPath::frame, [&](View&, const ViewChange&) { ++secondCalls; });
  view->setFrame({{0, 0}, {5, 5}});
  EXPECT_EQ(secondCalls, 0);
}

TEST_F(ViewModel, LinearAlphaAnimationOnTheMainQueueClock) {
  auto view = std::make_shared<View>();
  std::vector<std::pair<ms, bool>> completions;
  auto start = queue_->now();
  auto elapsed = [&] { return std::chrono::duration_cast<ms>(queue_->now() - start); };
  // The closure runs inside animate, so alpha() holds the target at once while presentationAlpha()
  // moves with the clock. From 1 to 0 over 400 ms it stands at 0.75 after 100 ms and at 0.25 after
  // 300 ms.
  View::animate(0.4, AnimationCurve::linear, [&] { view->setAlpha(0); },
                [&](bool finished) { completions.emplace_back(elapsed(), finished); });
  EXPECT_EQ(view->alpha(), 0);  // the target at once
  EXPECT_DOUBLE_EQ(view->presentationAlpha(), 1);
  queue_->advanceBy(ms(100));
  EXPECT_DOUBLE_EQ(view->presentationAlpha(), 0.75);
  queue_->advanceBy(ms(200));
  EXPECT_DOUBLE_EQ(view->presentationAlpha(), 0.25);
  EXPECT_TRUE(completions.empty());
  queue_->advanceBy(ms(100));
  EXPECT_EQ(completions, (std::vector<std::pair<ms, bool>>{{ms(400), true}}));
  EXPECT_FALSE(view->runningAlphaAnimation());
  EXPECT_EQ(view->presentationAlpha(), 0);
}

TEST_F(ViewModel, ZeroDurationCompletesOnTheNextTurn) {
  auto view = std::make_shared<View>();
  view->setAlpha(0.2);
  std::optional<bool> finished;
  // Even with no duration the completion is not called from inside animate; it waits for the queue
  // to run. The check after this line tests that the optional is still empty, not that it holds
  // false.
  View::animate(0, AnimationCurve::linear, [&] { view->setAlpha(1); }, [&](bool f) { finished = f; });
  EXPECT_FALSE(finished);
  EXPECT_EQ(view->presentationAlpha(), 1);
  queue_->runUntilIdle();
  EXPECT_EQ(finished, true);
}

TEST_F(ViewModel, RemovalEndsTheAnimationUnfinishedAndALaterOneTakesOver) {
  auto parent = std::make_shared<View>();
  auto child = std::make_shared<View>();
  parent->addSubview(child);
  std::vector<std::string> events;
  // Animation a runs from 1 to 0 and has reached 0.5 after 100 ms. From there b climbs to 1 over
  // 200 ms, so it stands at 0.75 another 100 ms later. Being replaced does not cut a: its
  // completion still reports finished at its own end, at 200 ms.
  View::animate(0.2, AnimationCurve::linear, [&] { child->setAlpha(0); }, [&](bool f) { events.push_back(f ? "a finished" : "a cut"); });
  queue_->advanceBy(ms(100));
  View::animate(0.2, AnimationCurve::linear, [&] { child->setAlpha(1); }, [&](bool f) { events.push_back(f ? "b finished" : "b cut"); });
  EXPECT_DOUBLE_EQ(child->presentationAlpha(), 0.5);  // b starts where a had got to
  queue_->advanceBy(ms(100));
  EXPECT_DOUBLE_EQ(child->presentationAlpha(), 0.75);
  EXPECT_EQ(events, std::vector<std::string>{"a finished"});
  // Removing the view drops the running animation: the shown alpha jumps to the target 1 and the
  // completion of b gets false.
  child->removeFromSuperview();
  EXPECT_EQ(child->presentationAlpha(), 1);
  queue_->advanceBy(ms(100));
  EXPECT_EQ(events, (std::vector<std::string>{"a finished", "b cut"}));
}

TEST_F(ViewModel, ReAddingMovesToTheTopAndRefusesCycles) {
  auto parent = std::make_shared<View>();
  auto a = std::make_shared<View>(), b = std::make_shared<View>();
  parent->addSubview(a);
  parent->addSubview(b);
  // Adding a view that is already a subview moves it to the end of the list instead of listing it
  // twice.
  parent->addSubview(a);
  EXPECT_EQ(parent->subviews(), (std::vector<std::shared_ptr<View>>{b, a}));
  // Both calls would make a view its own ancestor. They are ignored and leave the tree as it was.
  a->addSubview(parent);  // an ancestor
  a->addSubview(a);
  EXPECT_TRUE(a->subviews().empty());
  EXPECT_EQ(parent->superview(), nullptr);
}

TEST_F(ViewModel, CentringConstraintsFollowTheSuperview) {
  auto parent = std::make_shared<View>(Rect{{0, 0}, {200, 100}});
  auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorStyle::large);
  spinner->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent->addSubview(spinner);
  auto x = spinner->centerXAnchor().constraintEqualTo(parent->centerXAnchor());
  auto y = spinner->centerYAnchor().constraintEqualTo(parent->centerYAnchor(), 10);
  // Activation installs both constraints on the parent, the common ancestor of the views they
  // join.
  LayoutConstraint::activate({x, y});
  EXPECT_TRUE(x->isActive());
  EXPECT_EQ(parent->constraints().size(), 2u);
  // The parent's centre is (100, 50) and the y constraint adds 10, so the spinner centres on (100,
  // 60). Half of its side of 37 is 18.5, which gives the origin.
  EXPECT_EQ(spinner->frame(), (Rect{{100 - 18.5, 60 - 18.5}, {37, 37}}));
  parent->setFrame({{0, 0}, {400, 300}});
  EXPECT_EQ(spinner->frame(), (Rect{{200 - 18.5, 160 - 18.5}, {37, 37}}));
  // The medium style measures 20 by 20. With the new bounds the centre is (50, 60), so the origin
  // becomes (40, 50).
  spinner->setStyle(ActivityIndicatorStyle::medium);
  parent->setBounds({{0, 0}, {100, 100}});
  EXPECT_EQ(spinner->frame(), (Rect{{40, 50}, {20, 20}}));

  // Leaving the superview breaks the common tree, so the constraints are deactivated and taken off
  // the parent.
  spinner->removeFromSuperview();
  EXPECT_FALSE(x->isActive());
  EXPECT_TRUE(parent->constraints().empty());
  auto loose = std::make_shared<View>();
  LayoutConstraint::activate({loose->centerXAnchor().constraintEqualTo(parent->centerXAnchor())});
  EXPECT_TRUE(parent->constraints().empty());  // no common superview: not installed
}

TEST_F(ViewModel, FlexibleSubviewsFollowTheirSuperviewsSize) {
  auto parent = std::make_shared<View>(Rect{{0, 0}, {100, 100}});
  auto fill = std::make_shared<View>(Rect{{0, 0}, {100, 100}});
  // Only the view with flexible width and height takes part: it filled the parent when added and
  // still does at 300 by 50. The other has the default mask and keeps its frame.
  fill->setAutoresizingMask(AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleHeight);
  auto fixed = std::make_shared<View>(Rect{{5, 5}, {10, 10}});
  parent->addSubview(fill);
  parent->addSubview(fixed);
  parent->setFrame({{0, 0}, {300, 50}});
  EXPECT_EQ(fill->frame(), (Rect{{0, 0}, {300, 50}}));
  EXPECT_EQ(fixed->frame(), (Rect{{5, 5}, {10, 10}}));
}

}  // namespace
