// MediaPlugin ("Media"): albums and assets of the photo library.
//
// Methods, in table order, each answered once: "getMedias" (listing with
// thumbnails), "getMediaByIdentifier" (export to a file), "getAlbums",
// "createAlbum", "savePhoto", "saveVideo", "getAlbumsPath" (always the
// not-implemented answer "Not implemented on iOS.", without asking for
// access). The first four ask for read-write access, the saves for add-only;
// only full authorization counts. Option checks that a method makes before
// its authorization come first: "createAlbum"'s "name", the saves' "path"
// and then their "albumIdentifier" (a missing or smart album is refused
// before anything is downloaded or prepared). "getMedias" rejects for
// missing access only. See MediaListing.h, PhotoSaver.h, VideoSaver.h and
// AssetExporter.h for what each method does with what it is given.
//
// Threads: a method reads its options on the thread that delivered the
// call; its allowed action runs on that thread when access was granted
// already, otherwise on a thread of its own started from the library's
// handler (never on the library's queue: see MediaAuthorization.h), and
// answers from there
// or from a completion of the library, the image downloader or the URL
// session.
//
// The library is the one given at construction, else PhotoLibrary::shared()
// at each call; without one every method that needs access answers
// "accessDenied".
#pragma once

#include <memory>
#include <mutex>

#include "bridge/NativePlugin.h"
#include "platform/ImageManager.h"
#include "platform/PhotoLibrary.h"

class MediaPlugin : public bridge::NativePlugin {
 public:
  explicit MediaPlugin(std::shared_ptr<platform::PhotoLibrary> library = nullptr);

  void getMedias(const bridge::BridgeCallPtr& call);
  void getMediaByIdentifier(const bridge::BridgeCallPtr& call);
  void getAlbums(const bridge::BridgeCallPtr& call);
  void createAlbum(const bridge::BridgeCallPtr& call);
  void savePhoto(const bridge::BridgeCallPtr& call);
  void saveVideo(const bridge::BridgeCallPtr& call);
  void getAlbumsPath(const bridge::BridgeCallPtr& call);

 private:
  std::shared_ptr<platform::PhotoLibrary> library() const;
  // The thumbnail manager, made on first use and kept for the plugin's life.
  platform::ImageManager& imageManager();

  std::shared_ptr<platform::PhotoLibrary> library_;
  std::once_flag imageManagerOnce_;
  std::unique_ptr<platform::CachingImageManager> imageManager_;
  // The export's manager: the default one of the plugin's library.
  std::shared_ptr<platform::ImageManager> exportManager_;
};
