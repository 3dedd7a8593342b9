/*
 * Answers requests for scaled images, original photo bytes and video assets out of a photo
 * library. Each request packs its arguments and handler into a task, which runs on one shared
 * serial queue or, for the image requests marked synchronous, directly on the caller's thread. The
 * task looks the asset up again before it touches a file, and reports failure through the handler
 * with empty values instead of an error.
 */
#include "platform/ImageManager.h"

#include "platform/DispatchQueue.h"
#include "platform/PhotoLibrary.h"
#include "platform/linux/ImageImpl.h"
#include "platform/linux/MediaCodecs.h"
#include "platform/linux/Renditions.h"

namespace platform {
namespace {

// The thread asynchronous requests run on, shared by every manager.
DispatchQueue& requestQueue() {
  // Serial, so queued requests run one at a time in the order they were made; a slow decode holds
  // up those behind it.
  static std::shared_ptr<DispatchQueue> queue = DispatchQueue::makeSerial("ImageManager");
  return *queue;
}

// The caller's asset is a snapshot that may be out of date, so only its identifier is used;
// nullopt means the library no longer finds it.
std::optional<Asset> current(PhotoLibrary& library, const Asset& asset) {
  auto found = library.fetchAssets(std::vector<std::string>{asset.localIdentifier});
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::shared_ptr<Image> render(const std::shared_ptr<PhotoLibrary>& library, const Asset& snapshot, Size target,
                              ImageContentMode mode) {
  if (!library) return nullptr;
  auto asset = current(*library, snapshot);
  // Sizes of zero or less are turned away before the scaling arithmetic sees them.
  if (!asset || asset->pixelWidth <= 0 || asset->pixelHeight <= 0) return nullptr;
  auto size = renditions::scaledSize({asset->pixelWidth, asset->pixelHeight}, target, mode);

  const auto& decoder = codecs::codecs();
  // A stored rendition saves decoding the original. If it is there but cannot be decoded, control
  // falls through to the original instead of failing.
  if (auto rendition = library->renditionFileURL(asset->localIdentifier, size.width, size.height)) {
    auto scaled = decoder.thumbnailOfFile(rendition->path(), size, false);
    if (scaled) return Image::Impl::wrap(std::move(scaled.value()));
  }
  auto original = library->originalFileURL(asset->localIdentifier);
  if (!original) return nullptr;
  // Starts as a success holding a null picture, so an asset that is neither image nor video passes
  // the check below and wrap() answers nullptr.
  Result<codecs::PictureRef> scaled = codecs::PictureRef{};
  if (asset->mediaType == AssetMediaType::image)
    scaled = decoder.thumbnailOfFile(original->path(), size, false);
  else if (asset->mediaType == AssetMediaType::video)
    scaled = decoder.thumbnailOfVideo(original->path(), size);
  if (!scaled) return nullptr;
  return Image::Impl::wrap(std::move(scaled.value()));
}

// When synchronous, the handler has already run by the time this returns.
void deliver(bool synchronous, OnceTask work) {
  if (synchronous)
    std::move(work).run();
  else
    requestQueue().async(std::move(work));
}

}  // namespace

ImageManager& ImageManager::defaultManager() {
  static ImageManager manager;
  return manager;
}

ImageManager::ImageManager(std::shared_ptr<PhotoLibrary> library) : library_(std::move(library)) {}
ImageManager::~ImageManager() = default;

// A manager built without a library looks up the shared one at each request; the task then holds
// its own reference, so the library outlives the work.
std::shared_ptr<PhotoLibrary> ImageManager::library() const { return library_ ? library_ : PhotoLibrary::shared(); }

void ImageManager::requestImage(const Asset& asset, Size targetSize, ImageContentMode contentMode,
                                const ImageRequestOptions& options, ImageHandler handler) {
  deliver(options.synchronous,
          [library = library(), asset, targetSize, contentMode, handler = std::move(handler)]() mutable {
            std::move(handler).run(render(library, asset, targetSize, contentMode));
          });
}

void ImageManager::requestImageDataAndOrientation(const Asset& asset, const ImageRequestOptions& options,
                                                  ImageDataHandler handler) {
  deliver(options.synchronous, [library = library(), asset, handler = std::move(handler)]() mutable {
    auto fresh = library ? current(*library, asset) : std::nullopt;
    // Without a library `fresh` is empty, so this dereference is reached only when there is one.
    auto original = fresh ? library->originalFileURL(fresh->localIdentifier) : std::nullopt;
    if (!fresh || !original || fresh->mediaType != AssetMediaType::image) {
      std::move(handler).run(std::nullopt, std::nullopt, ImageOrientation::up);
      return;
    }
    auto data = readData(*original);
    if (!data) {
      std::move(handler).run(std::nullopt, std::nullopt, ImageOrientation::up);
      return;
    }
    auto info = codecs::codecs().probeImageFile(original->path());
    // A failed probe costs only the orientation: the bytes are still delivered, as `up`. The cast
    // needs ImageOrientation to use the EXIF numbers 1..8.
    auto orientation = info ? static_cast<ImageOrientation>(info->orientation) : ImageOrientation::up;
    std::move(handler).run(std::move(data.value()), fresh->uniformTypeIdentifier, orientation);
  });
}

// The options are ignored, so the handler runs on the request queue even for a missing asset.
void ImageManager::requestAVAssetForVideo(const Asset& asset, const VideoRequestOptions&, VideoHandler handler) {
  requestQueue().async([library = library(), asset, handler = std::move(handler)]() mutable {
    auto fresh = library ? current(*library, asset) : std::nullopt;
    auto original = fresh ? library->originalFileURL(fresh->localIdentifier) : std::nullopt;
    if (!fresh || !original || fresh->mediaType != AssetMediaType::video) {
      std::move(handler).run(nullptr);
      return;
    }
    // The duration comes from the library's record; the file is not probed for it here.
    std::move(handler).run(std::make_shared<URLAsset>(*original, fresh->duration));
  });
}

}  // namespace platform
