/*
 * Makes images from bytes or local files through the media codecs and encodes them as JPEG; both
 * ways of decoding pass through wrap(), which turns a missing picture into a null image.
 */
#include "platform/Image.h"

#include <algorithm>
#include <cmath>

#include "platform/linux/ImageImpl.h"

namespace platform {

std::shared_ptr<Image> Image::Impl::wrap(codecs::PictureRef picture) {
  // Stopping a null picture here matters because size() and jpegRepresentation() dereference the
  // picture without a check.
  if (!picture) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->picture = std::move(picture);
  return std::make_shared<Image>(std::move(impl));
}

std::shared_ptr<Image> Image::decode(const Data& data) { return Impl::wrap(codecs::codecs().decode(data)); }

std::shared_ptr<Image> Image::decodeFile(const URL& fileURL) {
  if (!fileURL.isFileURL()) return nullptr;
  return Impl::wrap(codecs::codecs().decodeFile(fileURL.path()));
}

Image::Image(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Image::~Image() = default;

Size Image::size() const {
  auto pixels = impl_->picture->size();
  return {static_cast<double>(pixels.width), static_cast<double>(pixels.height)};
}

std::optional<Data> jpegRepresentation(const Image& image, double compressionQuality) {
  // Any value is usable: NaN counts as the smallest, the rest is clamped.
  double quality = std::isnan(compressionQuality) ? 0 : std::clamp(compressionQuality, 0.0, 1.0);
  // The encoder takes 1..100: 0.85 becomes 85, while 0.004 rounds to 0 and is raised to 1.
  int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  auto encoded = codecs::codecs().encodeJPEG(*image.impl().picture, q);
  if (!encoded) return std::nullopt;
  return std::move(encoded.value());
}

}  // namespace platform
