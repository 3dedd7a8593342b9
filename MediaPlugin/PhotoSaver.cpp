/*
 * Downloads an image and stores its bytes as a new photo. The downloader's handler either rejects
 * the call or passes the bytes on to a library change, whose completion then gives the answer. The
 * call, library and album travel inside the handlers, since the download may end after the save
 * function has returned.
 */
#include "MediaPlugin/PhotoSaver.h"

#include "MediaPlugin/PluginError.h"
#include "platform/ImageDownloader.h"

using bridge::BridgeCallPtr;
using bridge::BridgeObject;

namespace media {

namespace {

void storePhoto(const BridgeCallPtr& call, platform::PhotoLibrary& library, platform::Data bytes,
                std::optional<platform::Collection> album) {
  // Shared by both handlers: the change block fills it in and the completion reads it, and either
  // may run after this function has returned.
  auto identifier = std::make_shared<std::string>();
  library.performChanges(
      [bytes = std::move(bytes), album = std::move(album), identifier](platform::PhotoLibraryChanges& changes) mutable {
        auto& request = changes.creationRequestForAsset();
        request.addResource(platform::AssetResourceType::photo, std::move(bytes));
        *identifier = request.placeholderForCreatedAsset().localIdentifier;
        // The album is changed in the same change as the creation, through the placeholder,
        // because the asset itself does not exist yet.
        if (album)
          if (auto* albumChange = changes.changeRequestForAssetCollection(*album))
            albumChange->addAssets(std::vector<platform::ObjectPlaceholder>{request.placeholderForCreatedAsset()});
      },
      [call, identifier](bool success, std::optional<platform::PlatformError>) {
        if (success)
          call->resolve(BridgeObject{{"identifier", *identifier}});
        else
          PluginError{media::filesystemError, media::unableToSaveImageMessage}.send(*call);
      });
}

}  // namespace

void savePhotoFrom(const BridgeCallPtr& call, std::shared_ptr<platform::PhotoLibrary> library,
                   const std::string& path, std::optional<platform::Collection> album) {
  auto url = platform::URL::parse(path);
  platform::ImageDownloader::shared().downloadImage(
      url, platform::ImageDownloaderOptions::ignoreCachedResponse,
      [call, library = std::move(library), album = std::move(album)](
          std::shared_ptr<platform::Image>, std::optional<platform::Data> data, std::optional<platform::PlatformError>,
          bool finished) mutable {
        // Bytes from a delivery that is not finished are refused too, so a partial image is not
        // stored.
        if (!data || !finished) {
          PluginError{media::downloadError, media::unableToDownloadImageMessage}.send(*call);
          return;
        }
        storePhoto(call, *library, std::move(*data), std::move(album));
      });
}

}  // namespace media
