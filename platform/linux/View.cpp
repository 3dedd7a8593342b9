#include "platform/View.h"

#include <algorithm>

namespace platform {

void View::setFrame(Rect frame) {
  frame_ = frame;
  bounds_.size = frame.size;
}

void View::setBounds(Rect bounds) {
  bounds_ = bounds;
  frame_.size = bounds.size;
}

void View::addSubview(const std::shared_ptr<View>& view) {
  if (!view || view.get() == this) return;
  view->removeFromSuperview();
  subviews_.push_back(view);
  view->superview_ = weak_from_this();
}

void View::removeFromSuperview() {
  auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  auto self = shared_from_this();
  std::erase(parent->subviews_, self);
}

}  // namespace platform
