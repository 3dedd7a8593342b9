// View: a node of the headless user-interface model.
//
// Main queue only. A view owns its subviews; a subview knows its superview
// weakly.
#pragma once

#include <memory>
#include <vector>

#include "platform/Geometry.h"

namespace platform {

class View : public std::enable_shared_from_this<View> {
 public:
  View() = default;
  explicit View(Rect frame) : frame_(frame), bounds_{{0, 0}, frame.size} {}
  virtual ~View() = default;

  Rect frame() const { return frame_; }
  virtual void setFrame(Rect frame);
  Rect bounds() const { return bounds_; }
  virtual void setBounds(Rect bounds);

  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  void addSubview(const std::shared_ptr<View>& view);
  void removeFromSuperview();

 private:
  Rect frame_;
  Rect bounds_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
};

}  // namespace platform
