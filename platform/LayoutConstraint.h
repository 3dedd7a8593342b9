// LayoutConstraint and LayoutAnchor: equalities between the centres of two
// views ("this view's centre x equals that view's centre x + constant").
//
// Main queue only. activate() installs each constraint on the view that
// holds both items (the related view when it is the item's superview, else
// their common superview) and lays the item out at once; the holder lays it
// out again whenever its bounds change. An item whose
// translatesAutoresizingMaskIntoConstraints is off takes its intrinsic
// content size. A constraint goes when its item leaves the holder; one whose
// items share no superview is not installed.
#pragma once

#include <memory>
#include <vector>

namespace platform {

class View;

enum class LayoutAttribute { centerX, centerY };

class LayoutConstraint;

struct LayoutAnchor {
  std::weak_ptr<View> view;
  LayoutAttribute attribute;
  std::shared_ptr<LayoutConstraint> constraintEqualTo(const LayoutAnchor& other, double constant = 0) const;
};

class LayoutConstraint {
 public:
  LayoutConstraint(LayoutAnchor first, LayoutAnchor second, double constant)
      : first_(std::move(first)), second_(std::move(second)), constant_(constant) {}

  static void activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

  const LayoutAnchor& firstAnchor() const { return first_; }
  const LayoutAnchor& secondAnchor() const { return second_; }
  double constant() const { return constant_; }
  bool isActive() const { return active_; }

 private:
  friend class View;
  LayoutAnchor first_;
  LayoutAnchor second_;
  double constant_;
  bool active_ = false;
};

}  // namespace platform
