// MediaProbe: what a photo or video file holds, read by the libraries made
// for each kind: libvips for the image format and size, exiv2 for EXIF dates
// and GPS, FFmpeg's libraries for a video's streams, tags and first frame.
// Nothing here parses a media format by hand. The probes behave as
// MediaCodecs.h says.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/MediaCodecs.h"
#include "platform/linux/mediacodecs/VipsSupport.h"

namespace platform::media {

using codecs::MediaInfo;
using codecs::mediaErrorDomain;

// A photo in one of the formats the library keeps (JPEG, PNG, HEIC/HEIF,
// AVIF, WebP, GIF, TIFF), read from its header and metadata; the pixels are
// not decoded.
Result<MediaInfo> probeImageFile(const std::string& path);
// A file with a video stream that FFmpeg opens (still images and sound-only
// files are refused).
Result<MediaInfo> probeVideoFile(const std::string& path);

// The first frame of the video, upright, as an 8-bit sRGB image.
Result<vipssupport::VipsRef> decodePosterFrame(const std::string& path);

// An ISO 6709 point ("+48.8577+002.2950+035.000/"), nothing when malformed.
std::optional<Location> parseISO6709(const std::string& text);

}  // namespace platform::media
