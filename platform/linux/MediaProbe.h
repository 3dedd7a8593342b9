// MediaProbe: what a photo or video file holds, read by the libraries made
// for each kind: libvips for the image format and size, exiv2 for EXIF
// dates and GPS, FFmpeg's libraries for a video's streams, tags and first
// frame. Nothing here parses a media format by hand.
//
// Dates: EXIF DateTimeOriginal (else DateTime) with OffsetTimeOriginal
// (else OffsetTime). A date recorded without an offset is read as UTC, so
// the same file gives the same instant on every machine.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Location.h"
#include "platform/PhotoAsset.h"
#include "platform/Result.h"
#include "platform/linux/VipsSupport.h"

namespace platform::media {

struct MediaInfo {
  AssetMediaType mediaType = AssetMediaType::unknown;
  // MIME type of the file's format ("image/jpeg", "video/quicktime").
  std::string uniformType;
  // The preferred extension of that format, without a dot.
  std::string fileExtension;
  // As displayed: after the EXIF orientation or the video's rotation.
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  // EXIF orientation 1..8 of a photo; 1 for videos.
  int orientation = 1;
  // Clockwise degrees (0, 90, 180, 270) a video's frames are turned for display.
  int rotation = 0;
  double duration = 0;
  std::optional<SystemTime> creationDate;
  std::optional<Location> location;
};

// The error domain of refusals ("not a photo", "not a video", "damaged").
inline constexpr const char* mediaErrorDomain = "PhotoLibrary";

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
