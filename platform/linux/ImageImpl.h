// Image::Impl: a decoded image is a picture of the media codecs module.
#pragma once

#include <memory>

#include "platform/Image.h"
#include "platform/linux/MediaCodecs.h"

namespace platform {

struct Image::Impl {
  codecs::PictureRef picture;
  // An Image of `picture`; nullptr when there is none.
  static std::shared_ptr<Image> wrap(codecs::PictureRef picture);
};

}  // namespace platform
