#include "platform/linux/Renditions.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "platform/linux/LibraryFiles.h"

namespace platform::renditions {
namespace {

using vipssupport::VipsRef;

PlatformError failure(const std::string& what) {
  return PlatformError{"PhotoLibrary", 3, what + ": " + vipssupport::takeError()};
}

PixelSize withShortSide(PixelSize size, std::int64_t shortSide) {
  if (size.width >= size.height)
    return {std::max<std::int64_t>(1, std::llround(double(size.width) * shortSide / size.height)), shortSide};
  return {shortSide, std::max<std::int64_t>(1, std::llround(double(size.height) * shortSide / size.width))};
}

// Encoded in memory, then written and synced as any file of a change is.
Status<> saveJPEG(VipsImage* source, const std::string& path) {
  auto flat = vipssupport::opaqueSRGB(source);
  if (!flat) return fail(failure("the rendition cannot be written"));
  void* buffer = nullptr;
  std::size_t length = 0;
  if (vips_jpegsave_buffer(flat.get(), &buffer, &length, "Q", 85, "strip", TRUE, nullptr) != 0)
    return fail(failure("the rendition cannot be written"));
  Data bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
  g_free(buffer);
  auto written = libraryfiles::writeNew(bytes, path);
  if (!written) {
    auto error = std::move(written).error();
    error.description = "the rendition cannot be written: " + error.description;
    return fail(std::move(error));
  }
  return ok();
}

}  // namespace

PixelSize scaledSize(PixelSize source, Size target, ImageContentMode mode) {
  if (source.width <= 0 || source.height <= 0) return {1, 1};
  double targetWidth = std::isfinite(target.width) && target.width > 0 ? target.width : 1;
  double targetHeight = std::isfinite(target.height) && target.height > 0 ? target.height : 1;
  double horizontal = targetWidth / source.width, vertical = targetHeight / source.height;
  double scale = mode == ImageContentMode::aspectFill ? std::max(horizontal, vertical) : std::min(horizontal, vertical);
  scale = std::min(scale, 1.0);
  auto side = [&](std::int64_t length) { return std::max<std::int64_t>(1, std::llround(length * scale)); };
  return {std::min(side(source.width), source.width), std::min(side(source.height), source.height)};
}

Result<VipsRef> thumbnailOfFile(const std::string& path, PixelSize size, bool strict) {
  vipssupport::ensureStarted();
  auto source = vipssupport::openSource(path);
  if (!source) return fail(PlatformError::fromErrno(errno, path));
  VipsRef out;
  if (vips_thumbnail_source(source.get(), out.out(), static_cast<int>(size.width), "height",
                            static_cast<int>(size.height),
                            "size", VIPS_SIZE_FORCE, "fail_on", strict ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_TRUNCATED,
                            // A source's loader takes the level from its options.
                            "option_string", strict ? "fail_on=warning" : "fail_on=truncated", nullptr) != 0)
    return fail(failure("the image cannot be decoded"));
  return out;
}

Result<VipsRef> thumbnailOfImage(VipsImage* image, PixelSize size) {
  vipssupport::ensureStarted();
  VipsRef out;
  if (vips_thumbnail_image(image, out.out(), static_cast<int>(size.width), "height", static_cast<int>(size.height),
                           "size", VIPS_SIZE_FORCE, nullptr) != 0)
    return fail(failure("the image cannot be scaled"));
  return out;
}

Result<std::vector<RenditionFile>> makeRenditions(const std::string& source, VipsImage* picture, PixelSize size,
                                                  bool alwaysOne, const std::string& pathPrefix,
                                                  std::vector<std::string>& touched) {
  std::vector<PixelSize> sizes;
  std::int64_t shortSide = std::min(size.width, size.height);
  for (auto it = std::rbegin(shortSides); it != std::rend(shortSides); ++it)
    if (shortSide > *it) sizes.push_back(withShortSide(size, *it));
  if (sizes.empty() && alwaysOne) sizes.push_back(size);

  std::vector<RenditionFile> made;
  // Even when no rendition is wanted the source is decoded once, so that a
  // photo whose pixels are damaged is refused at import, not at display.
  VipsRef largest;
  PixelSize first = sizes.empty() ? size : sizes.front();
  if (!source.empty()) {
    auto decoded = thumbnailOfFile(source, first, true);
    if (!decoded) return fail(std::move(decoded).error());
    largest = std::move(decoded.value());
    // thumbnail() is lazy; keep the pixels so the smaller rendition reuses
    // them instead of decoding the source again.
    VipsRef inMemory(vips_image_copy_memory(largest.get()));
    if (!inMemory) return fail(failure("the image cannot be decoded"));
    largest = std::move(inMemory);
  } else {
    auto scaled = thumbnailOfImage(picture, first);
    if (!scaled) return fail(std::move(scaled).error());
    largest = std::move(scaled.value());
  }
  for (std::size_t index = 0; index < sizes.size(); ++index) {
    VipsRef scaled;
    VipsImage* image = largest.get();
    if (index > 0) {
      auto smaller = thumbnailOfImage(largest.get(), sizes[index]);
      if (!smaller) return fail(std::move(smaller).error());
      scaled = std::move(smaller.value());
      image = scaled.get();
    }
    std::string path = pathPrefix + std::to_string(sizes[index].width) + "x" + std::to_string(sizes[index].height) +
                       ".jpg";
    touched.push_back(path);
    auto saved = saveJPEG(image, path);
    if (!saved) return fail(std::move(saved).error());
    made.push_back({sizes[index], path});
  }
  return made;
}

}  // namespace platform::renditions
