// Renditions: the small JPEG copies of an asset the library keeps beside its
// original, and the scaling arithmetic of image requests.
//
// Each asset gets a rendition whose short side is 256 pixels and one whose
// short side is 1024, each only when the asset's own short side is larger
// (a video always gets at least one, at its own size when it is small). A
// 256x256 aspect-fill request, the common thumbnail, is thus answered from
// the 256 rendition, a larger display from the 1024 one, and only a request
// beyond both decodes the original.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ImageManager.h"
#include "platform/Result.h"
#include "platform/linux/MediaCodecs.h"

namespace platform::renditions {

inline constexpr std::int64_t shortSides[] = {256, 1024};

using codecs::PixelSize;

// The size an image of `source` is delivered at for `target`: aspect fill
// covers both sides, aspect fit stays inside both; never larger than the
// source, never below one pixel.
PixelSize scaledSize(PixelSize source, Size target, ImageContentMode mode);

struct RenditionFile {
  PixelSize size;
  std::string path;
};

// Writes the renditions of the photo or video in the file at `source`,
// displayed at `size`, to `pathPrefix` + "WxH.jpg" and returns them, largest
// first (encoded by MediaCodecs::encodeRenditions; a source that cannot be
// decoded fails with the decoder's reason). Each file is written and synced
// through the fault points of LibraryFiles.h; its path is added to `touched`
// before it is begun, so that a caller can remove what a failure left.
Result<std::vector<RenditionFile>> makeRenditions(const std::string& source, AssetMediaType type, PixelSize size,
                                                  const std::string& pathPrefix, std::vector<std::string>& touched);

}  // namespace platform::renditions
