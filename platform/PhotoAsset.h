// Photo-library values: assets and collections, as a fetch returns them.
//
// These are snapshots: a fetched Asset or Collection does not change when
// the library does, and may name an object that has since gone (a later
// request for it then finds nothing). Local identifiers are stable for the
// life of the library and never reused.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Location.h"

namespace platform {

// Numeric values are those the web layer's documentation uses.
enum class AssetMediaType { unknown = 0, image = 1, video = 2, audio = 3 };

using SystemTime = std::chrono::system_clock::time_point;

struct Asset {
  std::string localIdentifier;
  AssetMediaType mediaType = AssetMediaType::unknown;
  std::optional<SystemTime> creationDate;
  std::optional<SystemTime> modificationDate;
  // Pixel size of the asset as displayed (after its orientation is applied).
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  // Seconds; 0 for images.
  double duration = 0;
  std::optional<Location> location;
  bool favorite = false;
  // The uniform type of the original resource (a MIME type, "image/png").
  std::string uniformTypeIdentifier;
  // The original's file name as it was imported or saved ("IMG_0001.HEIC").
  std::string originalFilename;
};

// What a collection is. Smart albums follow from the assets (recents,
// favourites, videos); albums and shared albums hold assets added to them;
// folders hold albums and folders.
enum class CollectionKind { smartAlbum, album, sharedAlbum, folder };

// Collection types and subtypes used by fetches (numeric values as the web
// layer's documentation gives them).
enum class AssetCollectionType { album = 1, smartAlbum = 2 };
enum class AssetCollectionSubtype {
  // With AssetCollectionType::smartAlbum, matches every smart album; with
  // ::album, every album that is not shared.
  albumRegular = 2,
  albumCloudShared = 101,
  smartAlbumVideos = 202,
  smartAlbumFavorites = 203,
  smartAlbumRecents = 209,
  any = 0x7FFFFFFF,
};

// Edit operations a collection may allow.
enum class CollectionEditOperation { deleteContent = 1, removeContent = 2, addContent = 3, createContent = 4,
                                     rename = 5, deleteItself = 6 };

struct Collection {
  std::string localIdentifier;
  std::optional<std::string> localizedTitle;
  CollectionKind kind = CollectionKind::album;
  AssetCollectionSubtype subtype = AssetCollectionSubtype::albumRegular;
  // The folder holding it; absent for a top-level collection.
  std::optional<std::string> parentIdentifier;

  // Albums and shared albums take new content; smart albums and folders
  // (which hold collections, not assets) do not.
  bool canPerformEditOperation(CollectionEditOperation operation) const;
};

}  // namespace platform
