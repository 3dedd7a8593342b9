// PhotoLibraryChanges: what a change block asks of the photo library.
//
// A change block (PhotoLibrary::performChanges) records requests here; the
// library applies all of them afterwards, in one transaction together with
// the asset files, or none of them. Requests are only valid inside the
// block that made them. Placeholders carry the local identifier that the
// new object has once the change is committed.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Data.h"
#include "platform/FileHandle.h"
#include "platform/PhotoAsset.h"
#include "platform/URL.h"

namespace platform {

struct ObjectPlaceholder {
  std::string localIdentifier;
};

enum class AssetResourceType { photo = 1, video = 2, audio = 3 };

// A request for a new asset. Its resources are stored byte for byte: data as
// given, a file copied into the library (the file itself stays where it is),
// or an open file copied from the handle's position: whatever is at the
// handle's path by then, the bytes copied are those of the file it holds.
class AssetCreationRequest {
 public:
  using OpenFile = std::shared_ptr<const FileHandle>;
  struct Resource {
    AssetResourceType type;
    std::variant<Data, URL, OpenFile> source;
  };

  explicit AssetCreationRequest(ObjectPlaceholder placeholder) : placeholder_(std::move(placeholder)) {}

  void addResource(AssetResourceType type, Data data) { resources_.push_back({type, std::move(data)}); }
  void addResource(AssetResourceType type, URL fileURL) { resources_.push_back({type, std::move(fileURL)}); }
  void addResource(AssetResourceType type, OpenFile file) { resources_.push_back({type, std::move(file)}); }
  const ObjectPlaceholder& placeholderForCreatedAsset() const { return placeholder_; }
  const std::vector<Resource>& resources() const { return resources_; }
  std::vector<Resource>& mutableResources() { return resources_; }

 private:
  ObjectPlaceholder placeholder_;
  std::vector<Resource> resources_;
};

// A request for a new album with a title.
class AssetCollectionCreationRequest {
 public:
  AssetCollectionCreationRequest(ObjectPlaceholder placeholder, std::string title)
      : placeholder_(std::move(placeholder)), title_(std::move(title)) {}
  const ObjectPlaceholder& placeholderForCreatedAssetCollection() const { return placeholder_; }
  const std::string& title() const { return title_; }

 private:
  ObjectPlaceholder placeholder_;
  std::string title_;
};

// Adds assets (new ones, by their placeholders, or existing ones by local
// identifier) to an album.
class AssetCollectionChangeRequest {
 public:
  explicit AssetCollectionChangeRequest(std::string collectionIdentifier)
      : collectionIdentifier_(std::move(collectionIdentifier)) {}
  void addAssets(const std::vector<ObjectPlaceholder>& placeholders) {
    for (const auto& placeholder : placeholders) assetIdentifiers_.push_back(placeholder.localIdentifier);
  }
  void addAssets(const std::vector<std::string>& localIdentifiers) {
    assetIdentifiers_.insert(assetIdentifiers_.end(), localIdentifiers.begin(), localIdentifiers.end());
  }
  const std::string& collectionIdentifier() const { return collectionIdentifier_; }
  const std::vector<std::string>& assetIdentifiers() const { return assetIdentifiers_; }

 private:
  std::string collectionIdentifier_;
  std::vector<std::string> assetIdentifiers_;
};

class PhotoLibraryChanges {
 public:
  PhotoLibraryChanges() = default;
  PhotoLibraryChanges(const PhotoLibraryChanges&) = delete;
  PhotoLibraryChanges& operator=(const PhotoLibraryChanges&) = delete;

  // A new asset; add its resources to the request.
  AssetCreationRequest& creationRequestForAsset();
  // A new video asset made from the file at `fileURL`; nullptr when the URL
  // is not a file URL. Whether the file is a readable video is found out
  // when the change is applied (the change then fails with the reason).
  AssetCreationRequest* creationRequestForAssetFromVideo(const URL& fileURL);
  // The same from a file already open for reading, so that no change of
  // what its path names can change what is taken; nullptr when the handle
  // is null or closed.
  AssetCreationRequest* creationRequestForAssetFromVideo(AssetCreationRequest::OpenFile file);
  AssetCollectionCreationRequest& creationRequestForAssetCollection(std::string title);
  // The change request of an existing album; nullptr when the collection
  // cannot take content (a smart album, a folder).
  AssetCollectionChangeRequest* changeRequestForAssetCollection(const Collection& collection);

  // Read by the library when it applies the change.
  std::deque<AssetCreationRequest>& assetCreations() { return assetCreations_; }
  std::deque<AssetCollectionCreationRequest>& collectionCreations() { return collectionCreations_; }
  std::deque<AssetCollectionChangeRequest>& collectionChanges() { return collectionChanges_; }

  // A new local identifier, never used before in any library.
  static std::string makeLocalIdentifier();

 private:
  std::deque<AssetCreationRequest> assetCreations_;
  std::deque<AssetCollectionCreationRequest> collectionCreations_;
  std::deque<AssetCollectionChangeRequest> collectionChanges_;
};

}  // namespace platform
