// Loads the media codecs module from the path the build gives
// (platform/CMakeLists.txt).
#include <dlfcn.h>

#include <cstdio>
#include <memory>

#include "platform/linux/MediaCodecs.h"

namespace platform::codecs {
namespace {

// Every call fails with the reason the module could not be loaded.
class UnavailableCodecs final : public MediaCodecs {
 public:
  // Keeps the loader's reason behind a fixed prefix, so error() can repeat it in each refusal for
  // as long as the object lives.
  explicit UnavailableCodecs(std::string reason) : reason_("the media libraries cannot be loaded: " + reason) {}

  Result<MediaInfo> probeImageFile(const std::string&) const override { return fail(error()); }
  Result<MediaInfo> probeVideoFile(const std::string&) const override { return fail(error()); }
  // The decode calls return a bare picture with no room for an error, so a null picture stands for
  // the failure here.
  PictureRef decode(std::span<const std::uint8_t>) const override { return nullptr; }
  PictureRef decodeFile(const std::string&) const override { return nullptr; }
  Result<PictureRef> thumbnailOfFile(const std::string&, PixelSize, bool) const override { return fail(error()); }
  Result<PictureRef> thumbnailOfVideo(const std::string&, PixelSize) const override { return fail(error()); }
  Result<Data> encodeJPEG(const Picture&, int) const override { return fail(error()); }
  Result<std::vector<Data>> encodeRenditions(const std::string&, AssetMediaType, PixelSize,
                                             std::span<const PixelSize>) const override {
    return fail(error());
  }
  Result<Data> blackJPEG(PixelSize) const override { return fail(error()); }

 private:
  PlatformError error() const { return PlatformError{mediaErrorDomain, 3, reason_}; }
  std::string reason_;
};

}  // namespace

// Gives a usable codecs object on every path: either the module's own with no failure, or
// UnavailableCodecs together with the reason.
LoadedCodecs loadCodecs(const std::string& moduleName) {
  // Never closed: pictures and answers made by the module live on in the
  // process, and its libraries keep threads of their own.
  void* module = ::dlopen(moduleName.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlerror() forgets its message once read, so this runs once, straight after the dlopen() or
  // dlsym() that failed.
  auto loaderReason = [] {
    const char* text = ::dlerror();
    return std::string(text ? text : "the dynamic loader gives no reason");
  };
  std::string reason;
  if (module) {
    auto entry = reinterpret_cast<EntryPoint>(::dlsym(module, entryPointName));
    // The module keeps ownership of its object, so the shared pointer gets a deleter that does
    // nothing.
    if (const MediaCodecs* loaded = entry ? entry() : nullptr)
      return {std::shared_ptr<const MediaCodecs>(loaded, [](const MediaCodecs*) {}), std::nullopt};
    // A missing entry point has a loader message; an entry point that returns null has none and
    // needs its own text.
    reason = entry ? moduleName + ": the module gives no codecs" : loaderReason();
  } else {
    reason = loaderReason();
  }
  return {std::make_shared<UnavailableCodecs>(reason), reason};
}

const MediaCodecs& codecs() {
  // Loaded once, on the first call from whichever thread comes first. A failure is kept too: it is
  // printed once and loading is not tried again.
  static const LoadedCodecs loaded = [] {
    auto attempt = loadCodecs(GANGWAY_MEDIA_CODECS_MODULE);
    if (attempt.failure)
      std::fprintf(stderr, "gangway: the media libraries cannot be loaded, photo and video calls will fail: %s\n",
                   attempt.failure->c_str());
    return attempt;
  }();
  return *loaded.codecs;
}

}  // namespace platform::codecs
