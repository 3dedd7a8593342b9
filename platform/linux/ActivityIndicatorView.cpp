/*
 * Keeps the state of a square spinner whose side follows its style, and has each setter store its
 * value and then ask the UserInterfaceHost for an announcement, even when the value is unchanged.
 */
#include "platform/ActivityIndicatorView.h"

#include "platform/UserInterfaceHost.h"

namespace platform {

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style)
    : View(Rect{{0, 0}, {sideLength(style), sideLength(style)}}), style_(style) {}

double ActivityIndicatorView::sideLength(ActivityIndicatorStyle style) {
  switch (style) {
    case ActivityIndicatorStyle::medium:
      return 20;
    case ActivityIndicatorStyle::large:
      return 37;
  }
  // Reached only by a value outside the enumerators, which gets the medium side.
  return 20;
}

void ActivityIndicatorView::setStyle(ActivityIndicatorStyle style) {
  // The intrinsic size follows the new style at once; the frame given at construction is not
  // touched here.
  style_ = style;
  UserInterfaceHost::setNeedsAnnounce();
}

void ActivityIndicatorView::setColor(std::optional<Color> color) {
  color_ = color;
  UserInterfaceHost::setNeedsAnnounce();
}

void ActivityIndicatorView::startAnimating() {
  animating_ = true;
  UserInterfaceHost::setNeedsAnnounce();
}

void ActivityIndicatorView::stopAnimating() {
  animating_ = false;
  UserInterfaceHost::setNeedsAnnounce();
}

std::optional<Size> ActivityIndicatorView::intrinsicContentSize() const {
  double side = sideLength(style_);
  return Size{side, side};
}

}  // namespace platform
