// Image: a decoded still image, upright (its orientation already applied),
// and its JPEG encoding.
//
// Images are immutable and may be shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/Data.h"
#include "platform/Geometry.h"
#include "platform/URL.h"

namespace platform {

class Image {
 public:
  // Decodes `data` in any format the system reads (JPEG, PNG, HEIC where
  // the system decodes it, ...); nullptr when the bytes are not an image.
  static std::shared_ptr<Image> decode(const Data& data);
  static std::shared_ptr<Image> decodeFile(const URL& fileURL);

  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // In pixels (a scale of 1).
  Size size() const;

  struct Impl;
  explicit Image(std::unique_ptr<Impl> impl);
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The image as JPEG at `compressionQuality` from 0 (smallest) to 1 (best);
// values outside are clamped. Nothing when the encoding fails.
std::optional<Data> jpegRepresentation(const Image& image, double compressionQuality);

}  // namespace platform
