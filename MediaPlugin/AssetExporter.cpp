/*
 * Exports one photo or video from the library to a new file in the user's caches directory and
 * answers the call with the identifier and the file's URL. exportAsset checks the identifier,
 * fetches the asset and requests its content by media type. The request's callback hands the
 * content to exportImage or exportVideo, and both create their file through the retry loop of
 * createExportFile. Failures along the way are sent to the call as a PluginError.
 */
#include "MediaPlugin/AssetExporter.h"

#include <random>

#include "platform/Data.h"
#include "platform/FileHandle.h"
#include "platform/FileManager.h"
#include "platform/UniformType.h"

using bridge::BridgeCallPtr;
using bridge::BridgeObject;
using platform::URL;

namespace media {

namespace {

// The range includes both ends. Each thread seeds its own generator on first use, so no lock is
// needed. Numbers can repeat, which is why createExportFile may have to draw again.
int drawExportNumber() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 100000)(generator);
}

std::optional<URL> cachesDirectory() {
  auto urls = platform::FileManager::defaultManager()->urls(platform::SearchPathDirectory::caches,
                                                             platform::SearchPathDomain::user);
  if (urls.empty()) return std::nullopt;
  return urls.front();
}

// Has the result type of createExportFile, so a missing caches directory takes the callers'
// ordinary write-failure branch.
platform::Result<URL> noCachesDirectory() {
  return platform::fail(platform::PlatformError::noSuchFile("caches directory"));
}

void answerExport(const BridgeCallPtr& call, const std::string& identifier, const URL& file) {
  call->resolve(BridgeObject{{"identifier", identifier}, {"path", file.absoluteString()}});
}

void exportImage(const BridgeCallPtr& call, const std::string& identifier, std::optional<platform::Data> data,
                 const std::optional<std::string>& dataUTI) {
  if (!data) {
    PluginError{media::argumentError, media::noImageDataMessage}.send(*call);
    return;
  }
  auto caches = cachesDirectory();
  auto file = caches ? createExportFile(*caches, "image-", imageExportExtension(dataUTI),
                                        [&](const URL& url) {
                                          // A taken name must fail here rather than replace an
                                          // earlier export, because the failure is what leads
                                          // createExportFile to another number.
                                          return platform::writeData(*data, url,
                                                                     platform::WriteOptions::withoutOverwriting);
                                        })
                     : noCachesDirectory();
  if (!file) {
    PluginError{media::filesystemError, media::imageWriteFailedMessage}.send(*call);
    return;
  }
  answerExport(call, identifier, *file);
}

void exportVideo(const BridgeCallPtr& call, const std::string& identifier,
                 const std::shared_ptr<platform::AudiovisualAsset>& asset) {
  // The cast gives null both for a missing asset and for one that is not backed by a URL, so one
  // check covers the two.
  auto urlAsset = std::dynamic_pointer_cast<platform::URLAsset>(asset);
  if (!urlAsset) {
    PluginError{media::argumentError, media::noVideoDataMessage}.send(*call);
    return;
  }
  const URL& source = urlAsset->url();
  // Opened only as a probe and dropped after the check, so that an unreadable source is reported
  // as a read failure and not as a failed write.
  if (auto readable = platform::FileHandle::forReadingFrom(source); !readable) {
    PluginError{media::filesystemError, media::videoReadFailedMessage}.send(*call);
    return;
  }
  auto caches = cachesDirectory();
  // The copy leaves the content unchanged, so it keeps the source's extension.
  auto file = caches ? createExportFile(*caches, "video-", source.pathExtension(),
                                        [&](const URL& url) {
                                          // Never replaces: fails as "file exists" when the name is taken.
                                          return platform::FileManager::defaultManager()->copyItem(
                                              source, url, platform::ExistingDestination::fail);
                                        })
                     : noCachesDirectory();
  if (!file) {
    PluginError{media::filesystemError, media::videoWriteFailedMessage}.send(*call);
    return;
  }
  answerExport(call, identifier, *file);
}

}  // namespace

// Falls back to "png" when the identifier is absent, unknown, or names a type with no preferred
// extension. This affects only the file name; the image bytes are written as received.
std::string imageExportExtension(const std::optional<std::string>& dataUTI) {
  if (!dataUTI) return "png";
  auto type = platform::UniformType::fromIdentifier(*dataUTI);
  if (!type) return "png";
  return type->preferredFilenameExtension().value_or("png");
}

// `create` must fail when the file exists. Creating the file is itself the test for a free name,
// which leaves no gap between a check and the write. With prefix "image-", number 4711 and
// extension "png" the name tried is "image-4711.png".
platform::Result<URL> createExportFile(const URL& folder, const std::string& prefix, const std::string& extension,
                                       const std::function<platform::Status<>(const URL&)>& create) {
  std::optional<platform::PlatformError> last;
  for (int attempt = 0; attempt < exportNameAttempts; ++attempt) {
    URL file = folder.appendingPathComponent(prefix + std::to_string(drawExportNumber()) + "." + extension,
                                             platform::PathKind::notDirectory);
    auto created = create(file);
    if (created) return file;
    last = created.error();
    // Only a taken name is worth another draw; other errors end the loop at once and are returned.
    if (!platform::PlatformError::isAlreadyThere(created.error())) break;
  }
  // Set by every failed attempt, so exportNameAttempts must be at least 1 for this to hold an
  // error.
  return platform::fail(*last);
}

void exportAsset(const BridgeCallPtr& call, platform::PhotoLibrary& library,
                 const std::shared_ptr<platform::ImageManager>& imageManager) {
  auto identifier = call->getString("identifier");
  if (!identifier) {
    PluginError{media::argumentError, media::mustProvideIdentifierMessage}.send(*call);
    return;
  }
  auto assets = library.fetchAssets(std::vector<std::string>{*identifier});
  if (assets.empty()) {
    PluginError{media::argumentError, media::assetNotFoundMessage}.send(*call);
    return;
  }
  const platform::Asset& asset = assets.front();
  switch (asset.mediaType) {
    case platform::AssetMediaType::image: {
      platform::ImageRequestOptions options;
      // Lets the image manager download an original that is not stored on the device.
      options.networkAccessAllowed = true;
      // The callback owns the call, a copy of the identifier and the image manager, so they
      // outlive this function if the content arrives after it has returned.
      imageManager->requestImageDataAndOrientation(
          asset, options,
          [call, identifier = *identifier, keep = imageManager](std::optional<platform::Data> data,
                                                                std::optional<std::string> dataUTI,
                                                                platform::ImageOrientation) {
            exportImage(call, identifier, std::move(data), dataUTI);
          });
      return;
    }
    case platform::AssetMediaType::video: {
      platform::VideoRequestOptions options;
      options.networkAccessAllowed = true;
      imageManager->requestAVAssetForVideo(
          asset, options,
          [call, identifier = *identifier, keep = imageManager](std::shared_ptr<platform::AudiovisualAsset> video) {
            exportVideo(call, identifier, video);
          });
      return;
    }
    // No content is requested for these types, so the call is answered here directly.
    case platform::AssetMediaType::audio:
    case platform::AssetMediaType::unknown:
      PluginError{media::argumentError, media::notPhotoOrVideoMessage}.send(*call);
      return;
  }
}

}  // namespace media
