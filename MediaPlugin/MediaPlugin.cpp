/*
 * Registers the plugin's methods with the bridge and routes calls to the functions that do the
 * work. A method that needs access picks the library and hands checkAuthorization one action for
 * each outcome; the allowed one carries the call and the library along, since it may run after the
 * method has returned. The two saves share one path and differ only in the saver function at its
 * end. The image managers are kept between calls: one is made with the plugin, the other by the
 * first listing that is allowed.
 */
#include "MediaPlugin/MediaPlugin.h"

#include "MediaPlugin/AssetExporter.h"
#include "MediaPlugin/MediaAlbums.h"
#include "MediaPlugin/MediaAuthorization.h"
#include "MediaPlugin/MediaListing.h"
#include "MediaPlugin/PhotoSaver.h"
#include "MediaPlugin/PluginError.h"
#include "MediaPlugin/VideoSaver.h"

using bridge::BridgeCallPtr;
using bridge::ReturnType;
using media::checkAuthorization;
using media::createAlbumNamed;
using media::exportAsset;
using media::fetchAlbumsToJs;
using media::fetchResultAssetsToJs;
using media::lookUpTargetAlbum;
using media::rejectAccessDenied;
using media::savePhotoFrom;
using media::saveVideoFrom;

// Members are initialized in declaration order, so library_ already holds the library when
// exportManager_ is made from it. By then the parameter has been moved from and must not be used.
MediaPlugin::MediaPlugin(std::shared_ptr<platform::PhotoLibrary> library)
    : NativePlugin("MediaPlugin", "Media"),
      library_(std::move(library)),
      exportManager_(std::make_shared<platform::ImageManager>(library_)) {
  setMethods({
      method("getMedias", ReturnType::promise, &MediaPlugin::getMedias),
      method("getMediaByIdentifier", ReturnType::promise, &MediaPlugin::getMediaByIdentifier),
      method("getAlbums", ReturnType::promise, &MediaPlugin::getAlbums),
      method("createAlbum", ReturnType::promise, &MediaPlugin::createAlbum),
      method("savePhoto", ReturnType::promise, &MediaPlugin::savePhoto),
      method("saveVideo", ReturnType::promise, &MediaPlugin::saveVideo),
      method("getAlbumsPath", ReturnType::promise, &MediaPlugin::getAlbumsPath),
  });
}

// A method asks once and captures the answer, so the authorization check and the action work on
// the same library.
std::shared_ptr<platform::PhotoLibrary> MediaPlugin::library() const {
  return library_ ? library_ : platform::PhotoLibrary::shared();
}

platform::ImageManager& MediaPlugin::imageManager() {
  // Allowed listings can run on different threads at once; call_once lets one of them build the
  // manager while the others wait for it.
  std::call_once(imageManagerOnce_, [this] { imageManager_ = std::make_unique<platform::CachingImageManager>(library_); });
  return *imageManager_;
}

void MediaPlugin::getMedias(const BridgeCallPtr& call) {
  auto library = this->library();
  // The action may run later, on the library's thread: it keeps the plugin.
  auto self = std::static_pointer_cast<MediaPlugin>(shared_from_this());
  // The action can dereference library without a test, because a null library takes the
  // not-allowed branch.
  checkAuthorization(
      library, AccessLevel::readWrite,
      [self, call, library] { fetchResultAssetsToJs(call, *library, self->imageManager()); },
      rejectAccessDenied(call));
}

void MediaPlugin::getMediaByIdentifier(const BridgeCallPtr& call) {
  auto library = this->library();
  checkAuthorization(
      library, AccessLevel::readWrite,
      [call, library, manager = exportManager_] { exportAsset(call, *library, manager); }, rejectAccessDenied(call));
}

void MediaPlugin::getAlbums(const BridgeCallPtr& call) {
  auto library = this->library();
  checkAuthorization(
      library, AccessLevel::readWrite, [call, library] { fetchAlbumsToJs(call, *library); },
      rejectAccessDenied(call));
}

void MediaPlugin::createAlbum(const BridgeCallPtr& call) {
  auto name = call->getString("name");
  // An empty name passes this test and goes on to the library.
  if (!name) {
    PluginError{media::argumentError, media::mustProvideNameMessage}.send(*call);
    return;
  }
  auto library = this->library();
  checkAuthorization(
      library, AccessLevel::readWrite, [call, library, name = *name] { createAlbumNamed(call, *library, name); },
      rejectAccessDenied(call));
}

namespace {

using Saver = void (*)(const BridgeCallPtr&, std::shared_ptr<platform::PhotoLibrary>, const std::string&,
                       std::optional<platform::Collection>);

// What both saves do first, in this order: the "path" check, the target
// album lookup, then add-only authorization; `save` runs once access is granted.
void beginSave(const BridgeCallPtr& call, const std::shared_ptr<platform::PhotoLibrary>& library, Saver save) {
  auto path = call->getString("path");
  if (!path) {
    PluginError{media::argumentError, media::mustProvidePathMessage}.send(*call);
    return;
  }
  auto album = lookUpTargetAlbum(*call, library);
  if (!album) {
    album.error().send(*call);
    return;
  }
  // At this point album is a successful result: *album unwraps it to the optional, which is still
  // empty when the call named no album, and the saver receives it that way.
  checkAuthorization(
      library, AccessLevel::addOnly,
      [call, library, path = *path, album = *album, save] { save(call, library, path, album); },
      rejectAccessDenied(call));
}

}  // namespace

void MediaPlugin::savePhoto(const BridgeCallPtr& call) { beginSave(call, library(), &savePhotoFrom); }

void MediaPlugin::saveVideo(const BridgeCallPtr& call) { beginSave(call, library(), &saveVideoFrom); }

void MediaPlugin::getAlbumsPath(const BridgeCallPtr& call) { call->unimplemented(media::notImplementedMessage); }
