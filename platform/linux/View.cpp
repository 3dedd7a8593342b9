/*
 * Keeps a tree of views with geometry, opacity and observers, and asks the host for an
 * announcement after changes. A new size flows downward: setFrame and setBounds call sizeChanged,
 * which resizes children by their masks and then places constrained ones, and a child whose size
 * changed does the same for its own subviews. Opacity set inside an animate block is recorded in a
 * transaction; alpha_ takes the final value at once, and the value in between is computed from the
 * main queue's clock. Parents own their subviews, while links upward are weak.
 */
#include "platform/View.h"

#include <algorithm>
#include <utility>

#include "platform/DispatchQueue.h"
#include "platform/UserInterfaceHost.h"

namespace platform {

struct View::AnimationGroup {
  AnimationCompletion completion;
  // Shared by the whole block: removing one view in mid-animation makes the completion receive
  // false for all of them.
  bool finished = true;
  std::vector<std::weak_ptr<View>> views;
};

namespace {

// The alpha changes recorded while an animation block runs: each view once,
// with the value it showed before.
struct AnimationTransaction {
  std::vector<std::pair<std::shared_ptr<View>, double>> changes;
};
// Points at a transaction on the stack of animate, and is null outside a block; setAlpha uses it
// to choose between recording and an immediate change.
thread_local AnimationTransaction* activeTransaction = nullptr;

double curveProgress(AnimationCurve curve, double t) {
  switch (curve) {
    case AnimationCurve::linear:
      return t;
    case AnimationCurve::easeInOut:
      // Slow at both ends: 0.25 gives 0.15625, 0.5 gives 0.5, and 0 and 1 map to themselves.
      return t * t * (3 - 2 * t);
  }
  return t;
}

}  // namespace

View::~View() = default;

void View::setFrame(Rect frame) {
  Size previous = bounds_.size;
  frame_ = frame;
  bounds_.size = frame.size;
  // Runs after both rectangles are updated, because children are measured against the new bounds_.
  // Observers come last and so see subviews already laid out. The origin of bounds_ is left alone.
  if (previous != frame.size) sizeChanged(previous);
  UserInterfaceHost::setNeedsAnnounce();
  notifyObservers(ViewKeyPath::frame, frame_);
}

void View::setBounds(Rect bounds) {
  Size previous = bounds_.size;
  bounds_ = bounds;
  frame_.size = bounds.size;
  if (previous != bounds.size) sizeChanged(previous);
  UserInterfaceHost::setNeedsAnnounce();
  notifyObservers(ViewKeyPath::bounds, bounds_);
}

void View::sizeChanged(Size previous) {
  double dw = bounds_.size.width - previous.width;
  double dh = bounds_.size.height - previous.height;
  // A copy, since setFrame on a child runs observers that may add or remove subviews during the
  // loop.
  auto children = subviews_;
  for (auto& child : children) {
    AutoresizingMask mask = child->autoresizingMask_;
    if (mask == AutoresizingMask::none) continue;
    Rect rect = child->frame_;
    // The child takes the parent's whole change, not a share: a parent going from 100 to 130 turns
    // a width of 40 into 70. Clamping at zero loses information: a width of 10 shrunk by 30
    // becomes 0, and growing by 30 again gives 30.
    if (contains(mask, AutoresizingMask::flexibleWidth)) rect.size.width = std::max(0.0, rect.size.width + dw);
    if (contains(mask, AutoresizingMask::flexibleHeight)) rect.size.height = std::max(0.0, rect.size.height + dh);
    child->setFrame(rect);
  }
  layoutConstraints();
}

void View::addSubview(const std::shared_ptr<View>& view) {
  if (!view) return;
  for (View* ancestor = this; ancestor; ancestor = ancestor->superview_.lock().get())
    if (ancestor == view.get()) return;  // a view cannot hold itself or an ancestor
  if (auto previous = view->superview_.lock()) {
    std::erase_if(previous->subviews_, [&](const std::shared_ptr<View>& child) { return child == view; });
    // Adding a view again to its present parent only moves it to the end of the list, so its
    // constraints there stay valid; a move to another parent drops them.
    if (previous.get() != this) previous->dropConstraintsOf(view.get());
  }
  subviews_.push_back(view);
  view->superview_ = weak_from_this();
  UserInterfaceHost::setNeedsAnnounce();
}

void View::removeFromSuperview() {
  auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  std::erase_if(parent->subviews_, [this](const std::shared_ptr<View>& child) { return child.get() == this; });
  parent->dropConstraintsOf(this);
  if (alphaAnimation_) {
    alphaAnimation_->group->finished = false;
    alphaAnimation_.reset();
  }
  UserInterfaceHost::setNeedsAnnounce();
}

void View::setAlpha(double alpha) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (activeTransaction) {
    auto& changes = activeTransaction->changes;
    bool known = std::any_of(changes.begin(), changes.end(), [this](const auto& change) { return change.first.get() == this; });
    // Must run before alpha_ is overwritten. Taking the presented value lets a new animation
    // continue from what is on screen: interrupted at 0.4 on the way to 1, it starts at 0.4. Later
    // changes in the same block keep this first value.
    if (!known) changes.emplace_back(shared_from_this(), presentationAlpha());
  } else {
    alphaAnimation_.reset();
  }
  alpha_ = alpha;
  UserInterfaceHost::setNeedsAnnounce();
}

std::optional<AlphaAnimation> View::runningAlphaAnimation() const {
  if (!alphaAnimation_) return std::nullopt;
  // The end time decides, so an animation counts as over even if its queued cleanup has not run
  // yet.
  if (DispatchQueue::main().now() >= alphaAnimation_->animation.end()) return std::nullopt;
  return alphaAnimation_->animation;
}

double View::presentationAlpha() const {
  auto running = runningAlphaAnimation();
  if (!running) return alpha_;
  double elapsed = std::chrono::duration<double>(DispatchQueue::main().now() - running->start).count();
  double total = std::chrono::duration<double>(running->duration).count();
  // The division needs a positive total, which holds because animate stores an animation only for
  // durations above zero. Half a second into two seconds gives 0.25 before the curve is applied.
  double t = curveProgress(running->curve, std::clamp(elapsed / total, 0.0, 1.0));
  return running->fromAlpha + (running->toAlpha - running->fromAlpha) * t;
}

void View::setBackgroundColor(std::optional<Color> color) {
  backgroundColor_ = color;
  UserInterfaceHost::setNeedsAnnounce();
}

void View::setUserInteractionEnabled(bool enabled) {
  userInteractionEnabled_ = enabled;
  UserInterfaceHost::setNeedsAnnounce();
}

std::shared_ptr<ViewObservation> View::addObserver(ViewKeyPath keyPath, ViewObserver observer) {
  auto observation = std::make_shared<ViewObservation>(keyPath, std::move(observer));
  observations_.push_back(observation);
  return observation;
}

void View::removeObserver(const std::shared_ptr<ViewObservation>& observation) {
  if (!observation) return;
  observation->removed_ = true;
  std::erase(observations_, observation);
}

void View::notifyObservers(ViewKeyPath keyPath, Rect value) {
  if (observations_.empty()) return;
  auto self = weak_from_this();
  auto current = observations_;  // observers may add or remove observations
  for (auto& observation : current) {
    // The copied list still holds observations removed by an earlier observer in this round; the
    // flag keeps them from being called.
    if (observation->removed_ || observation->keyPath_ != keyPath) continue;
    observation->observer_(*this, ViewChange{keyPath, value});
    // An observer may have released the last reference to this view, after which no member may be
    // touched.
    if (self.expired()) return;
  }
}

void View::animate(double durationSeconds, AnimationCurve curve, const std::function<void()>& animations,
                   AnimationCompletion completion) {
  AnimationTransaction transaction;
  // Nested blocks record into their own transaction; the outer one is put back afterwards and
  // continues collecting.
  AnimationTransaction* outer = std::exchange(activeTransaction, &transaction);
  if (animations) animations();
  activeTransaction = outer;

  Duration duration = durationSeconds > 0 ? seconds(durationSeconds) : Duration{0};
  auto& queue = DispatchQueue::main();
  auto group = std::make_shared<AnimationGroup>();
  group->completion = std::move(completion);
  TimePoint start = queue.now();
  for (auto& [view, fromAlpha] : transaction.changes) {
    group->views.push_back(view);
    if (duration > Duration{0} && fromAlpha != view->alpha_)
      view->alphaAnimation_ = RunningAlpha{{fromAlpha, view->alpha_, start, duration, curve}, group};
    else
      view->alphaAnimation_.reset();
  }
  UserInterfaceHost::setNeedsAnnounce();
  // Queued even when nothing changed or the duration is zero, so the completion still arrives
  // through the main queue. The group comparison in the cleanup spares a newer animation that has
  // since replaced this one on the same view.
  queue.asyncAfter(duration, [group] {
    for (auto& weak : group->views)
      if (auto view = weak.lock())
        if (view->alphaAnimation_ && view->alphaAnimation_->group == group) view->alphaAnimation_.reset();
    UserInterfaceHost::setNeedsAnnounce();
    if (auto done = std::move(group->completion)) std::move(done).run(group->finished);
  });
}

void View::layoutConstraints() {
  auto held = constraints_;
  for (auto& constraint : held) {
    auto item = constraint->first_.view.lock();
    auto related = constraint->second_.view.lock();
    // Constraints move direct children only; one whose views have gone or been moved elsewhere is
    // passed over.
    if (!item || !related || item.get() == this || item->superview().get() != this) continue;
    LayoutAttribute attribute = constraint->second_.attribute;
    double target = 0;
    if (related.get() == this) {
      // Inside its own parent a child is positioned in bounds coordinates, so a related parent
      // contributes the middle of bounds_ and a sibling the middle of its frame_.
      target = attribute == LayoutAttribute::centerX ? bounds_.midX() : bounds_.midY();
    } else if (related->superview().get() == this) {
      target = attribute == LayoutAttribute::centerX ? related->frame_.midX() : related->frame_.midY();
    } else {
      continue;
    }
    target += constraint->constant_;
    Rect rect = item->frame_;
    if (!item->translatesAutoresizingMask_)
      if (auto size = item->intrinsicContentSize()) rect.size = *size;
    switch (constraint->first_.attribute) {
      case LayoutAttribute::centerX:
        // The origin is derived from the centre: target 100 and width 30 give x = 85.
        rect.origin.x = target - rect.size.width / 2;
        break;
      case LayoutAttribute::centerY:
        rect.origin.y = target - rect.size.height / 2;
        break;
    }
    if (rect != item->frame_) item->setFrame(rect);
  }
}

void View::dropConstraintsOf(const View* item) {
  std::erase_if(constraints_, [item](const std::shared_ptr<LayoutConstraint>& constraint) {
    bool involved = constraint->first_.view.lock().get() == item || constraint->second_.view.lock().get() == item;
    // Clearing the flag lets activate attach the same constraint again later.
    if (involved) constraint->active_ = false;
    return involved;
  });
}

std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintEqualTo(const LayoutAnchor& other, double constant) const {
  return std::make_shared<LayoutConstraint>(*this, other, constant);
}

void LayoutConstraint::activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
  for (auto& constraint : constraints) {
    if (!constraint || constraint->active_) continue;
    auto item = constraint->first_.view.lock();
    auto related = constraint->second_.view.lock();
    if (!item || !related) continue;
    auto parent = item->superview();
    std::shared_ptr<View> holder;
    // The holder is the item's superview, related to it either directly or as the shared parent of
    // two siblings. Other pairs are skipped and stay inactive.
    if (parent && parent == related)
      holder = related;
    else if (parent && parent == related->superview())
      holder = parent;
    if (!holder) continue;
    constraint->active_ = true;
    holder->constraints_.push_back(constraint);
    holder->layoutConstraints();
  }
}

}  // namespace platform
