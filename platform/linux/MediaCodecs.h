// MediaCodecs: the work on the contents of photos and videos (probing their
// format and metadata, decoding, scaling, JPEG encoding), done by libvips,
// exiv2 and FFmpeg's libraries.
//
// Those libraries and the shared objects they bring with them (about 170)
// cost a process some 70 ms and 25 MiB just to be loaded, so they are kept
// out of the host's executable: the code that uses them is a module of its
// own (platform/linux/mediacodecs/, built as lib/libgangway_media_codecs.so
// of the build) loaded by the first call of codecs() and kept until the
// process ends. A host that never touches a photo never loads it. The
// module is built from these same headers in the same build, so the
// interface is plain C++: the module hands out one MediaCodecs object
// through a single C entry point, and nothing else of it is visible.
//
// When the module cannot be loaded, codecs() gives an implementation that
// fails every call with the loader's reason (said once on standard error),
// so a photo call fails with that reason instead of the host not starting.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Data.h"
#include "platform/Location.h"
#include "platform/PhotoAsset.h"
#include "platform/Result.h"

// The classes the module and its loader share; their type information is
// the module's to give, so that casts and checks agree across the boundary.
#define GANGWAY_SHARED_INTERFACE __attribute__((visibility("default")))

namespace platform::codecs {

struct PixelSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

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

// A decoded picture, upright, its pixels in memory: it no longer reads its
// source, so it outlives the file or buffer and may be shared between threads.
class GANGWAY_SHARED_INTERFACE Picture {
 public:
  virtual ~Picture() = default;
  virtual PixelSize size() const = 0;
};
using PictureRef = std::shared_ptr<const Picture>;

class GANGWAY_SHARED_INTERFACE MediaCodecs {
 public:
  virtual ~MediaCodecs() = default;

  // A photo in one of the formats the library keeps (JPEG, PNG, HEIC/HEIF,
  // AVIF, WebP, GIF, TIFF), read from its header and metadata; the pixels
  // are not decoded. Dates: EXIF DateTimeOriginal (else DateTime) with
  // OffsetTimeOriginal (else OffsetTime); a date recorded without an offset
  // is read as UTC, so the same file gives the same instant on every machine.
  virtual Result<MediaInfo> probeImageFile(const std::string& path) const = 0;
  // A file with a video stream that FFmpeg opens (still images and
  // sound-only files are refused).
  virtual Result<MediaInfo> probeVideoFile(const std::string& path) const = 0;

  // The image in `bytes` or in the file at `path`, in any format libvips
  // reads, turned by its orientation; nullptr when it is not an image.
  virtual PictureRef decode(std::span<const std::uint8_t> bytes) const = 0;
  virtual PictureRef decodeFile(const std::string& path) const = 0;

  // The photo in the file at `path` scaled to exactly `size` (upright,
  // decoded with shrink-on-load). `strict` refuses pixels the decoder only
  // warns about (at import, where a damaged photo is refused rather than kept).
  virtual Result<PictureRef> thumbnailOfFile(const std::string& path, PixelSize size, bool strict) const = 0;
  // The first frame of the video at `path`, upright, scaled to exactly `size`.
  virtual Result<PictureRef> thumbnailOfVideo(const std::string& path, PixelSize size) const = 0;

  // The picture as a JPEG of `quality` 1..100, flattened onto white, its
  // metadata left out.
  virtual Result<Data> encodeJPEG(const Picture& picture, int quality) const = 0;

  // The renditions of the photo or video at `path`, displayed at `size`: the
  // source is decoded once at sizes.front() (a photo strictly, a video by its
  // first frame) and each of `sizes` encoded as a JPEG of quality 85, in
  // that order. With no sizes a photo is still decoded once, so that one
  // whose pixels are damaged is refused at import, not at display.
  virtual Result<std::vector<Data>> encodeRenditions(const std::string& path, AssetMediaType type, PixelSize size,
                                                     std::span<const PixelSize> sizes) const = 0;

  // A black JPEG of `size`, for libraries made up by tests and benchmarks.
  virtual Result<Data> blackJPEG(PixelSize size) const = 0;
};

// The module's codecs, loaded on the first call (thread-safe).
const MediaCodecs& codecs();

// One attempt to load the module `moduleName` (a path, or a file name looked
// up as the dynamic loader does): its codecs, or when it cannot be loaded
// codecs that fail every call with "the media libraries cannot be loaded: "
// and the loader's reason, which `failure` also holds. codecs() makes it
// once with the module of the build.
struct LoadedCodecs {
  std::shared_ptr<const MediaCodecs> codecs;
  std::optional<std::string> failure;
};
LoadedCodecs loadCodecs(const std::string& moduleName);

// The module's entry point: its one MediaCodecs, which lives as long as the
// process.
using EntryPoint = const MediaCodecs* (*)();
inline constexpr const char* entryPointName = "gangway_media_codecs";

}  // namespace platform::codecs
