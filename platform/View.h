// View: a node of the headless user-interface model.
//
// Main queue only. A view owns its subviews; a subview knows its superview
// weakly. Besides its geometry a view has an opacity (alpha), an optional
// background colour, a user-interaction switch, an autoresizing mask and the
// centring constraints it holds (LayoutConstraint.h).
//
// Observation: addObserver(keyPath, observer) calls the observer after every
// setFrame (ViewKeyPath::frame) or setBounds (ViewKeyPath::bounds), with the
// new value, until removeObserver(token). Observers may add or remove
// observations from inside the callback.
//
// Animation: View::animate(duration, curve, animations, completion) runs
// `animations` at once; every alpha it changes moves from the view's
// on-screen value to the new value over `duration` seconds of the main
// queue's clock (presentationAlpha() reads it at any instant; alpha() is the
// target at once). The completion runs once, on the main queue, when the
// duration has passed (on the next turn for a zero duration), with finished
// false when a view of the animation was removed from its superview before.
// A later animation of the same view takes over its on-screen value; the
// earlier one still completes at its own time.
//
// Every visible change tells the installed UserInterfaceHost (coalesced).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Clock.h"
#include "platform/Color.h"
#include "platform/Geometry.h"
#include "platform/LayoutConstraint.h"
#include "platform/OnceCallback.h"

namespace platform {

enum class ViewKeyPath { frame, bounds };

struct ViewChange {
  ViewKeyPath keyPath;
  Rect newValue;
};

class View;
using ViewObserver = std::function<void(View& view, const ViewChange& change)>;

// Token of one observation; removeObserver ends it (a second removal does nothing).
class ViewObservation {
 public:
  ViewObservation(ViewKeyPath keyPath, ViewObserver observer) : keyPath_(keyPath), observer_(std::move(observer)) {}
  ViewKeyPath keyPath() const { return keyPath_; }

 private:
  friend class View;
  ViewKeyPath keyPath_;
  ViewObserver observer_;
  bool removed_ = false;
};

enum class AnimationCurve { easeInOut, linear };
using AnimationCompletion = OnceCallback<void(bool finished)>;

struct AlphaAnimation {
  double fromAlpha = 1;
  double toAlpha = 1;
  TimePoint start;
  Duration duration{0};
  AnimationCurve curve = AnimationCurve::linear;
  TimePoint end() const { return start + duration; }
};

// Which edges of a view follow its superview's size changes.
enum class AutoresizingMask : unsigned { none = 0, flexibleWidth = 1, flexibleHeight = 2 };
constexpr AutoresizingMask operator|(AutoresizingMask a, AutoresizingMask b) {
  return static_cast<AutoresizingMask>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool contains(AutoresizingMask mask, AutoresizingMask flag) {
  return (static_cast<unsigned>(mask) & static_cast<unsigned>(flag)) != 0;
}

class View : public std::enable_shared_from_this<View> {
 public:
  View() = default;
  explicit View(Rect frame) : frame_(frame), bounds_{{0, 0}, frame.size} {}
  virtual ~View();

  Rect frame() const { return frame_; }
  virtual void setFrame(Rect frame);
  Rect bounds() const { return bounds_; }
  virtual void setBounds(Rect bounds);

  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  // Adds `view` on top of the others (moving it to the top when it is
  // already a subview; its animations and constraints stay).
  void addSubview(const std::shared_ptr<View>& view);
  // Leaves the superview: constraints that the superview held for it go and
  // its running animation ends unfinished.
  void removeFromSuperview();

  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  // The opacity a person sees now (the running animation's current value).
  double presentationAlpha() const;
  // The alpha animation still running at this instant, if any.
  std::optional<AlphaAnimation> runningAlphaAnimation() const;

  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color);

  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled);

  bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizingMask_; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool value) { translatesAutoresizingMask_ = value; }
  AutoresizingMask autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(AutoresizingMask mask) { autoresizingMask_ = mask; }
  // The size the view wants by itself (an indicator's), none by default.
  virtual std::optional<Size> intrinsicContentSize() const { return std::nullopt; }

  LayoutAnchor centerXAnchor() { return {weak_from_this(), LayoutAttribute::centerX}; }
  LayoutAnchor centerYAnchor() { return {weak_from_this(), LayoutAttribute::centerY}; }
  // The constraints this view holds.
  const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }

  std::shared_ptr<ViewObservation> addObserver(ViewKeyPath keyPath, ViewObserver observer);
  void removeObserver(const std::shared_ptr<ViewObservation>& observation);
  std::size_t observationCount() const { return observations_.size(); }

  static void animate(double durationSeconds, AnimationCurve curve, const std::function<void()>& animations,
                      AnimationCompletion completion);

 private:
  friend class LayoutConstraint;
  struct AnimationGroup;
  struct RunningAlpha {
    AlphaAnimation animation;
    std::shared_ptr<AnimationGroup> group;
  };

  void notifyObservers(ViewKeyPath keyPath, Rect value);
  void sizeChanged(Size previous);
  void layoutConstraints();
  void dropConstraintsOf(const View* item);

  Rect frame_;
  Rect bounds_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  double alpha_ = 1;
  std::optional<RunningAlpha> alphaAnimation_;
  std::optional<Color> backgroundColor_;
  bool userInteractionEnabled_ = true;
  bool translatesAutoresizingMask_ = true;
  AutoresizingMask autoresizingMask_ = AutoresizingMask::none;
  std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
  std::vector<std::shared_ptr<ViewObservation>> observations_;
};

}  // namespace platform
