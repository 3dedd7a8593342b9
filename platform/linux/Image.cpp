#include "platform/Image.h"

#include <algorithm>
#include <cmath>

#include "platform/linux/ImageImpl.h"

namespace platform {

using vipssupport::VipsRef;

std::shared_ptr<Image> Image::Impl::wrap(VipsRef decoded) {
  if (!decoded) return nullptr;
  // Pixels in memory: the image no longer reads its source, so it outlives
  // the file or buffer and may be shared between threads.
  VipsRef inMemory(vips_image_copy_memory(decoded.get()));
  if (!inMemory) {
    vipssupport::takeError();
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->image = std::move(inMemory);
  return std::make_shared<Image>(std::move(impl));
}

namespace {
std::shared_ptr<Image> upright(VipsRef loaded) {
  if (!loaded) {
    vipssupport::takeError();
    return nullptr;
  }
  VipsRef turned;
  if (vips_autorot(loaded.get(), turned.out(), nullptr) != 0) {
    vipssupport::takeError();
    return nullptr;
  }
  return Image::Impl::wrap(std::move(turned));
}
}  // namespace

std::shared_ptr<Image> Image::decode(const Data& data) {
  vipssupport::ensureStarted();
  if (data.empty()) return nullptr;
  // The buffer is only read until wrap() has copied the pixels.
  return upright(VipsRef(vips_image_new_from_buffer(data.data(), data.size(), "", nullptr)));
}

std::shared_ptr<Image> Image::decodeFile(const URL& fileURL) {
  vipssupport::ensureStarted();
  if (!fileURL.isFileURL()) return nullptr;
  auto source = vipssupport::openSource(fileURL.path());
  if (!source) return nullptr;
  return upright(VipsRef(vips_image_new_from_source(source.get(), "", nullptr)));
}

Image::Image(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Image::~Image() = default;

Size Image::size() const {
  return {static_cast<double>(vips_image_get_width(impl_->image.get())),
          static_cast<double>(vips_image_get_height(impl_->image.get()))};
}

std::optional<Data> jpegRepresentation(const Image& image, double compressionQuality) {
  // Any value is usable: NaN counts as the smallest, the rest is clamped.
  double quality = std::isnan(compressionQuality) ? 0 : std::clamp(compressionQuality, 0.0, 1.0);
  int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  auto flat = vipssupport::opaqueSRGB(image.impl().image.get());
  if (!flat) {
    vipssupport::takeError();
    return std::nullopt;
  }
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_jpegsave_buffer(flat.get(), &buffer, &length, "Q", q, "strip", TRUE, nullptr) != 0) {
    vipssupport::takeError();
    return std::nullopt;
  }
  Data data(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
  g_free(buffer);
  return data;
}

}  // namespace platform
