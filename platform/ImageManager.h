// ImageManager: images, image data and videos of the photo library's assets.
//
// requestImage() delivers the asset scaled to a target size: with aspect
// fill the image is scaled, never cropped, so that both sides cover the
// target (640x480 at 256x256 gives 341x256); with aspect fit, so that both
// fit inside it. The small renditions the library keeps answer whenever they
// are large enough; the original is decoded only when none is. Images are
// never scaled up beyond the asset's own size.
//
// Handlers are OnceCallbacks. With ImageRequestOptions::synchronous the
// handler runs once on the calling thread before the request returns;
// otherwise once on a thread of the manager's. Every request's handler runs
// exactly once; a failure delivers nothing (nullptr, nullopt).
//
// defaultManager() is shared; a CachingImageManager is one a caller owns
// (the same requests; it may keep recent results).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/AudiovisualAsset.h"
#include "platform/Data.h"
#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/OnceCallback.h"
#include "platform/PhotoAsset.h"

namespace platform {

class PhotoLibrary;

enum class ImageContentMode { aspectFit = 0, aspectFill = 1 };
enum class ImageRequestOptionsVersion { current = 0, unadjusted = 1, original = 2 };
enum class ImageRequestOptionsDeliveryMode { opportunistic = 0, highQualityFormat = 1, fastFormat = 2 };
// How the stored image data is turned for display (EXIF orientation 1..8).
enum class ImageOrientation { up = 1, upMirrored = 2, down = 3, downMirrored = 4, leftMirrored = 5, right = 6,
                              rightMirrored = 7, left = 8 };

struct ImageRequestOptions {
  bool networkAccessAllowed = false;
  ImageRequestOptionsVersion version = ImageRequestOptionsVersion::current;
  ImageRequestOptionsDeliveryMode deliveryMode = ImageRequestOptionsDeliveryMode::opportunistic;
  bool synchronous = false;
};

struct VideoRequestOptions {
  bool networkAccessAllowed = false;
};

class ImageManager {
 public:
  using ImageHandler = OnceCallback<void(std::shared_ptr<Image> image)>;
  // The original's bytes unchanged and the name of their uniform type.
  using ImageDataHandler =
      OnceCallback<void(std::optional<Data> data, std::optional<std::string> dataUTI, ImageOrientation orientation)>;
  using VideoHandler = OnceCallback<void(std::shared_ptr<AudiovisualAsset> asset)>;

  static ImageManager& defaultManager();

  // A manager of `library` (PhotoLibrary::shared() when null, looked up at
  // each request).
  explicit ImageManager(std::shared_ptr<PhotoLibrary> library = nullptr);
  virtual ~ImageManager();

  void requestImage(const Asset& asset, Size targetSize, ImageContentMode contentMode,
                    const ImageRequestOptions& options, ImageHandler handler);
  void requestImageDataAndOrientation(const Asset& asset, const ImageRequestOptions& options,
                                      ImageDataHandler handler);
  void requestAVAssetForVideo(const Asset& asset, const VideoRequestOptions& options, VideoHandler handler);

 private:
  std::shared_ptr<PhotoLibrary> library() const;
  std::shared_ptr<PhotoLibrary> library_;
};

class CachingImageManager : public ImageManager {
 public:
  using ImageManager::ImageManager;
};

}  // namespace platform
