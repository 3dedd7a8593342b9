// The module's MediaCodecs: pictures are VipsImages with their pixels in
// memory; probes and a video's first frame come from MediaProbe.
#include <glib.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/MediaCodecs.h"
#include "platform/linux/mediacodecs/MediaProbe.h"
#include "platform/linux/mediacodecs/VipsSupport.h"

namespace platform::codecs {
namespace {

using vipssupport::VipsRef;

// takeError also empties libvips' error buffer, so this is called once for each failure, directly
// after the call that failed.
PlatformError failure(const std::string& what) {
  return PlatformError{mediaErrorDomain, 3, what + ": " + vipssupport::takeError()};
}

// Owns one libvips image for as long as the picture lives. image() lends the pointer without
// adding a reference, so it must not be used after the picture is gone.
class VipsPicture final : public Picture {
 public:
  explicit VipsPicture(VipsRef image) : image_(std::move(image)) {}
  PixelSize size() const override { return {vips_image_get_width(image_.get()), vips_image_get_height(image_.get())}; }
  VipsImage* image() const { return image_.get(); }

 private:
  VipsRef image_;
};

// The pixels computed and kept, so the picture no longer reads its source.
VipsRef inMemory(const VipsRef& image) { return VipsRef(vips_image_copy_memory(image.get())); }

// A null image gives a null picture. Otherwise the pixels are computed here, so damage that a lazy
// loader has not met yet shows up at this point and also ends in null.
PictureRef wrap(VipsRef image) {
  if (!image) return nullptr;
  VipsRef kept = inMemory(image);
  if (!kept) {
    vipssupport::takeError();
    return nullptr;
  }
  return std::make_shared<VipsPicture>(std::move(kept));
}

// Accepts null so that callers can pass a loader's result straight in. The rotation follows the
// orientation tag, and wrap() then computes the pixels while the source is still there.
PictureRef upright(VipsRef loaded) {
  if (!loaded) {
    vipssupport::takeError();
    return nullptr;
  }
  VipsRef turned;
  if (vips_autorot(loaded.get(), turned.out(), nullptr) != 0) {
    vipssupport::takeError();
    return nullptr;
  }
  return wrap(std::move(turned));
}

// The size is forced, so the proportions are the caller's duty: 4000 by 3000 asked for as 200 by
// 200 comes out squashed. With strict, a mere loader warning is enough to refuse the file;
// otherwise truncated data is.
Result<VipsRef> scaledFile(const std::string& path, PixelSize size, bool strict) {
  vipssupport::ensureStarted();
  auto source = vipssupport::openSource(path);
  // openSource preserves errno from the failed step, and it is read here before other work can
  // change it.
  if (!source) return fail(PlatformError::fromErrno(errno, path));
  VipsRef out;
  if (vips_thumbnail_source(source.get(), out.out(), static_cast<int>(size.width), "height",
                            static_cast<int>(size.height), "size", VIPS_SIZE_FORCE, "fail_on",
                            strict ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_TRUNCATED,
                            // A source's loader takes the level from its options.
                            "option_string", strict ? "fail_on=warning" : "fail_on=truncated", nullptr) != 0)
    return fail(failure("the image cannot be decoded"));
  return out;
}

// The image is only borrowed. libvips takes its own reference for the result, so the caller may
// release its own afterwards.
Result<VipsRef> scaledImage(VipsImage* image, PixelSize size) {
  VipsRef out;
  if (vips_thumbnail_image(image, out.out(), static_cast<int>(size.width), "height", static_cast<int>(size.height),
                           "size", VIPS_SIZE_FORCE, nullptr) != 0)
    return fail(failure("the image cannot be scaled"));
  return out;
}

// The bytes of a buffer libvips saved into, which it gives to the caller.
Data takeSaved(void* buffer, std::size_t length) {
  Data bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
  // libvips allocates the buffer with GLib, so g_free is the matching release, and it can only
  // come after the bytes are copied.
  g_free(buffer);
  return bytes;
}

// JPEG takes 8-bit sRGB without alpha; nothing on failure (libvips' error set).
std::optional<Data> jpegOf(VipsImage* image, int quality) {
  auto flat = vipssupport::opaqueSRGB(image);
  if (!flat) return std::nullopt;
  void* buffer = nullptr;
  std::size_t length = 0;
  // The strip option leaves metadata out of the file, so a photo's EXIF block with its date and
  // place does not travel with the JPEG.
  if (vips_jpegsave_buffer(flat.get(), &buffer, &length, "Q", quality, "strip", TRUE, nullptr) != 0)
    return std::nullopt;
  return takeSaved(buffer, length);
}

// The first frame of the video at `path`, upright, scaled to exactly `size`.
Result<VipsRef> scaledPoster(const std::string& path, PixelSize size) {
  auto poster = media::decodePosterFrame(path);
  if (!poster) return fail(std::move(poster).error());
  return scaledImage(poster->get(), size);
}

class VipsMediaCodecs final : public MediaCodecs {
 public:
  // The media:: qualifier is needed here and in the next method. Without it the name would find
  // the member itself, and the call would recurse without end.
  Result<MediaInfo> probeImageFile(const std::string& path) const override { return media::probeImageFile(path); }
  Result<MediaInfo> probeVideoFile(const std::string& path) const override { return media::probeVideoFile(path); }

  PictureRef decode(std::span<const std::uint8_t> bytes) const override {
    vipssupport::ensureStarted();
    if (bytes.empty()) return nullptr;
    // The buffer is only read until upright() has copied the pixels.
    return upright(VipsRef(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr)));
  }

  PictureRef decodeFile(const std::string& path) const override {
    vipssupport::ensureStarted();
    auto source = vipssupport::openSource(path);
    // This method has no way to give a reason, so a file that cannot be opened and one that cannot
    // be decoded both end in null.
    if (!source) return nullptr;
    return upright(VipsRef(vips_image_new_from_source(source.get(), "", nullptr)));
  }

  Result<PictureRef> thumbnailOfFile(const std::string& path, PixelSize size, bool strict) const override {
    auto scaled = scaledFile(path, size, strict);
    if (!scaled) return fail(std::move(scaled).error());
    // Wrapping computes the pixels, so the returned picture no longer depends on the file.
    auto picture = wrap(std::move(scaled.value()));
    if (!picture) return fail(failure("the image cannot be decoded"));
    return picture;
  }

  Result<PictureRef> thumbnailOfVideo(const std::string& path, PixelSize size) const override {
    auto scaled = scaledPoster(path, size);
    if (!scaled) return fail(std::move(scaled).error());
    auto picture = wrap(std::move(scaled.value()));
    if (!picture) return fail(failure("the image cannot be scaled"));
    return picture;
  }

  Result<Data> encodeJPEG(const Picture& picture, int quality) const override {
    // The cast is unchecked, so the picture must be one that this class made. Quality is brought
    // into range first: 0 becomes 1 and 250 becomes 100.
    auto bytes = jpegOf(static_cast<const VipsPicture&>(picture).image(), std::clamp(quality, 1, 100));
    if (!bytes) return fail(failure("the image cannot be encoded"));
    return std::move(*bytes);
  }

  Result<std::vector<Data>> encodeRenditions(const std::string& path, AssetMediaType type, PixelSize size,
                                             std::span<const PixelSize> sizes) const override {
    // The source is decoded once, at the first size, and each later size is scaled from that
    // result, so the list should start with the largest. With an empty list the file is still
    // opened and scaled to size, so a bad one is refused, but the result holds no renditions.
    PixelSize first = sizes.empty() ? size : sizes.front();
    VipsRef largest;
    if (type == AssetMediaType::video) {
      // The poster's pixels already sit in a memory image, so the later sizes do not read the
      // video again.
      auto scaled = scaledPoster(path, first);
      if (!scaled) return fail(std::move(scaled).error());
      largest = std::move(scaled.value());
    } else {
      // Decoding is strict here, so a photo whose loader gives a warning yields no renditions at
      // all.
      auto decoded = scaledFile(path, first, true);
      if (!decoded) return fail(std::move(decoded).error());
      // thumbnail() is lazy; keep the pixels so the smaller renditions reuse
      // them instead of decoding the source again.
      largest = inMemory(decoded.value());
      if (!largest) return fail(failure("the image cannot be decoded"));
    }
    std::vector<Data> encoded;
    for (std::size_t index = 0; index < sizes.size(); ++index) {
      VipsRef smaller;
      // For 1600 by 1200 followed by 400 by 300, index 0 encodes the large image as it is and
      // index 1 scales it down first.
      if (index > 0) {
        auto scaled = scaledImage(largest.get(), sizes[index]);
        if (!scaled) return fail(std::move(scaled).error());
        smaller = std::move(scaled.value());
      }
      auto bytes = jpegOf(index > 0 ? smaller.get() : largest.get(), 85);
      // One failure discards the renditions already encoded, so the caller gets either the
      // complete list, in the order of sizes, or an error.
      if (!bytes) return fail(failure("the rendition cannot be written"));
      encoded.push_back(std::move(*bytes));
    }
    return encoded;
  }

  Result<Data> blackJPEG(PixelSize size) const override {
    vipssupport::ensureStarted();
    VipsRef black;
    // vips_black gives 8-bit zeros, and three bands make them RGB without alpha, so the image
    // needs no pass through opaqueSRGB.
    if (vips_black(black.out(), static_cast<int>(size.width), static_cast<int>(size.height), "bands", 3, nullptr) != 0)
      return fail(PlatformError{mediaErrorDomain, 3, vipssupport::takeError()});
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_jpegsave_buffer(black.get(), &buffer, &length, nullptr) != 0)
      return fail(PlatformError{mediaErrorDomain, 3, vipssupport::takeError()});
    return takeSaved(buffer, length);
  }
};

}  // namespace
}  // namespace platform::codecs

// C linkage keeps the name unmangled and default visibility exports it, so the function can be
// looked up by name in a shared library.
extern "C" __attribute__((visibility("default"))) const platform::codecs::MediaCodecs* gangway_media_codecs() {
  // Built on the first call, which C++ makes thread-safe, and kept for the rest of the process.
  // Callers must not delete it.
  static const platform::codecs::VipsMediaCodecs codecs;
  return &codecs;
}
