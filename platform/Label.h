// Label: a view that shows one line of text, centred. Main queue only.
#pragma once

#include <optional>
#include <string>

#include "platform/Color.h"
#include "platform/View.h"

namespace platform {

class Label : public View {
 public:
  explicit Label(std::string text, std::optional<Color> textColor = std::nullopt)
      : text_(std::move(text)), textColor_(textColor) {}
  const std::string& text() const { return text_; }
  const std::optional<Color>& textColor() const { return textColor_; }

 private:
  std::string text_;
  std::optional<Color> textColor_;
};

}  // namespace platform
