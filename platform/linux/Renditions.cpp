/*
 * Works out the pixel sizes for scaled images and writes an asset's JPEG copies. The sizes are
 * chosen first, a single encoder call produces all the pictures, and they are then written one by
 * one in the same order. The first failure ends the work and leaves earlier files on disk for the
 * caller to remove.
 */
#include "platform/linux/Renditions.h"

#include <algorithm>
#include <cmath>

#include "platform/linux/LibraryFiles.h"

namespace platform::renditions {
namespace {

// The shorter side becomes shortSide and the other follows in proportion: 4000x3000 at 256 gives
// 341x256. Both sides must be positive, since the shorter one is the divisor.
PixelSize withShortSide(PixelSize size, std::int64_t shortSide) {
  if (size.width >= size.height)
    return {std::max<std::int64_t>(1, std::llround(double(size.width) * shortSide / size.height)), shortSide};
  return {shortSide, std::max<std::int64_t>(1, std::llround(double(size.height) * shortSide / size.width))};
}

}  // namespace

PixelSize scaledSize(PixelSize source, Size target, ImageContentMode mode) {
  // An empty source is answered before the divisions below, which would otherwise divide by zero.
  if (source.width <= 0 || source.height <= 0) return {1, 1};
  double targetWidth = std::isfinite(target.width) && target.width > 0 ? target.width : 1;
  double targetHeight = std::isfinite(target.height) && target.height > 0 ? target.height : 1;
  double horizontal = targetWidth / source.width, vertical = targetHeight / source.height;
  // For 4000x3000 into 256x256 the ratios are 0.064 and about 0.0853: fill takes the larger and
  // gives 341x256, fit the smaller and gives 256x192.
  double scale = mode == ImageContentMode::aspectFill ? std::max(horizontal, vertical) : std::min(horizontal, vertical);
  scale = std::min(scale, 1.0);
  auto side = [&](std::int64_t length) { return std::max<std::int64_t>(1, std::llround(length * scale)); };
  return {std::min(side(source.width), source.width), std::min(side(source.height), source.height)};
}

Result<std::vector<RenditionFile>> makeRenditions(const std::string& source, AssetMediaType type, PixelSize size,
                                                  const std::string& pathPrefix, std::vector<std::string>& touched) {
  std::vector<PixelSize> sizes;
  std::int64_t shortSide = std::min(size.width, size.height);
  // Going backwards puts the largest size first. The comparison is strict, so a short side of
  // exactly 1024 yields only the 256 size, and one of 256 yields none.
  for (auto it = std::rbegin(shortSides); it != std::rend(shortSides); ++it)
    if (shortSide > *it) sizes.push_back(withShortSide(size, *it));
  // A video's original cannot be shown as a picture, so it always gets one.
  if (sizes.empty() && type == AssetMediaType::video) sizes.push_back(size);

  // This runs even when no size was chosen, so a failure is still reported for a small photo.
  auto encoded = codecs::codecs().encodeRenditions(source, type, size, sizes);
  if (!encoded) return fail(std::move(encoded).error());
  std::vector<RenditionFile> made;
  for (std::size_t index = 0; index < sizes.size(); ++index) {
    std::string path = pathPrefix + std::to_string(sizes[index].width) + "x" + std::to_string(sizes[index].height) +
                       ".jpg";
    touched.push_back(path);
    // Written and synced as any file of a change is.
    auto written = libraryfiles::writeNew(encoded.value()[index], path);
    if (!written) {
      auto error = std::move(written).error();
      error.description = "the rendition cannot be written: " + error.description;
      return fail(std::move(error));
    }
    made.push_back({sizes[index], path});
  }
  return made;
}

}  // namespace platform::renditions
