// ImageView: a view that shows an image file, scaled to fit its bounds and
// centred. Main queue only. The image is named by the path of its file.
#pragma once

#include <optional>
#include <string>

#include "platform/View.h"

namespace platform {

class ImageView : public View {
 public:
  explicit ImageView(std::string imagePath) : imagePath_(std::move(imagePath)) {}
  const std::string& imagePath() const { return imagePath_; }

 private:
  std::string imagePath_;
};

}  // namespace platform
