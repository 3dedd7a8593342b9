// PopoverPresentationController: how a controller presented as a popover is
// anchored: the view and the rectangle (in that view's coordinates) it
// points at, and the arrow directions it may use. Main queue only.
#pragma once

#include <memory>

#include "platform/Geometry.h"
#include "platform/View.h"

namespace platform {

enum class PopoverArrowDirection : unsigned { up = 1, down = 2, left = 4, right = 8 };

// A set of arrow directions; none() shows the popover without an arrow.
class PopoverArrowDirections {
 public:
  static PopoverArrowDirections none() { return PopoverArrowDirections(0); }
  static PopoverArrowDirections any() { return PopoverArrowDirections(15); }
  bool contains(PopoverArrowDirection direction) const { return (bits_ & static_cast<unsigned>(direction)) != 0; }
  bool isEmpty() const { return bits_ == 0; }
  bool operator==(const PopoverArrowDirections&) const = default;

 private:
  explicit PopoverArrowDirections(unsigned bits) : bits_(bits) {}
  unsigned bits_;
};

class PopoverPresentationController {
 public:
  std::shared_ptr<View> sourceView() const { return sourceView_.lock(); }
  void setSourceView(const std::shared_ptr<View>& view) { sourceView_ = view; }
  Rect sourceRect() const { return sourceRect_; }
  void setSourceRect(Rect rect) { sourceRect_ = rect; }
  PopoverArrowDirections permittedArrowDirections() const { return arrows_; }
  void setPermittedArrowDirections(PopoverArrowDirections arrows) { arrows_ = arrows; }

 private:
  std::weak_ptr<View> sourceView_;
  Rect sourceRect_;
  PopoverArrowDirections arrows_ = PopoverArrowDirections::any();
};

}  // namespace platform
