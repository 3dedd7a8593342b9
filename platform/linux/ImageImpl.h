// Image::Impl: a decoded image held as a VipsImage with its pixels in memory.
#pragma once

#include <memory>

#include "platform/Image.h"
#include "platform/linux/VipsSupport.h"

namespace platform {

struct Image::Impl {
  vipssupport::VipsRef image;
  // An Image of `decoded`, its pixels computed and kept; nullptr on failure.
  static std::shared_ptr<Image> wrap(vipssupport::VipsRef decoded);
};

}  // namespace platform
