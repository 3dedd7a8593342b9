/*
 * Lists the library's album collections, creates albums and finds the album a save should add to.
 * The listing gathers its fetches into one array through a shared helper, tagging each entry with
 * the kind of fetch it came from. Listing answers the call before it returns and creation answers
 * from the library's completion. The lookup sends nothing itself: it hands its caller an album, an
 * empty optional or an error to send.
 */
#include "MediaPlugin/MediaAlbums.h"

using bridge::BridgeArray;
using bridge::BridgeObject;
using platform::AssetCollectionSubtype;
using platform::AssetCollectionType;
using platform::Collection;

namespace media {

namespace {

BridgeObject albumObject(const Collection& collection, const char* type) {
  BridgeObject album;
  if (collection.localizedTitle) album.set("name", *collection.localizedTitle);
  album.set("identifier", collection.localIdentifier);
  album.set("type", type);
  return album;
}

void appendAll(BridgeArray& albums, const std::vector<Collection>& collections, const char* type) {
  for (const auto& collection : collections) albums.push_back(albumObject(collection, type));
}

}  // namespace

void fetchAlbumsToJs(const bridge::BridgeCallPtr& call, platform::PhotoLibrary& library) {
  bool loadShared = call->getBool("loadShared", false);
  BridgeArray albums;
  appendAll(albums, library.fetchAssetCollections(AssetCollectionType::smartAlbum, AssetCollectionSubtype::albumRegular),
            "smart");
  if (loadShared)
    appendAll(albums,
              library.fetchAssetCollections(AssetCollectionType::album, AssetCollectionSubtype::albumCloudShared),
              "shared");
  appendAll(albums, library.fetchTopLevelUserCollections(), "user");
  call->resolve(BridgeObject{{"albums", std::move(albums)}});
}

// The handlers capture name and call by value, so they stay valid if the library runs them after
// this function returns. A failed change that brings no error still gets a reason, the
// unknown-error text.
void createAlbumNamed(const bridge::BridgeCallPtr& call, platform::PhotoLibrary& library, const std::string& name) {
  library.performChanges(
      [name](platform::PhotoLibraryChanges& changes) { changes.creationRequestForAssetCollection(name); },
      [call](bool success, std::optional<platform::PlatformError> error) {
        if (success) {
          call->resolve();
          return;
        }
        PluginError{media::filesystemError,
                    media::unableToCreateAlbumPrefix + (error ? error->description : media::unknownErrorText)}
            .send(*call);
      });
}

// The outer result tells refusal from acceptance and the inner optional tells whether an album was
// asked for, so a caller must look at both. With an identifier but no library the loop is skipped
// and the answer is album not found.
platform::Result<std::optional<Collection>, PluginError> lookUpTargetAlbum(
    const bridge::BridgeCall& call, const std::shared_ptr<platform::PhotoLibrary>& library) {
  auto identifier = call.getString("albumIdentifier");
  if (!identifier) return std::optional<Collection>{};
  std::optional<Collection> album;
  if (library)
    for (auto& collection : library->fetchAssetCollections(std::vector<std::string>{*identifier}))
      album = std::move(collection);  // the last one seen; there is at most one
  if (!album) return platform::fail(PluginError{media::argumentError, media::albumNotFoundMessage});
  if (!album->canPerformEditOperation(platform::CollectionEditOperation::addContent))
    return platform::fail(PluginError{media::argumentError, media::albumCannotAddMessage});
  return album;
}

}  // namespace media
