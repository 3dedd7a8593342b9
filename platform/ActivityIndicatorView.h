// ActivityIndicatorView: the spinning activity indicator.
//
// Main queue only. Made in the medium style with no colour of its own (the
// platform's grey). It shows only while attached; isAnimating tells whether
// it spins. Its intrinsic size follows the style (20 points square for
// medium, 37 for large).
#pragma once

#include <optional>

#include "platform/Color.h"
#include "platform/View.h"

namespace platform {

enum class ActivityIndicatorStyle { medium, large };

class ActivityIndicatorView : public View {
 public:
  explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::medium);

  ActivityIndicatorStyle style() const { return style_; }
  void setStyle(ActivityIndicatorStyle style);
  const std::optional<Color>& color() const { return color_; }
  void setColor(std::optional<Color> color);

  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }

  std::optional<Size> intrinsicContentSize() const override;
  static double sideLength(ActivityIndicatorStyle style);

 private:
  ActivityIndicatorStyle style_;
  std::optional<Color> color_;
  bool animating_ = false;
};

}  // namespace platform
