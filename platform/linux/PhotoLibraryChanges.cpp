/*
 * Records requested photo library edits in three member containers: new assets, new collections
 * and changes to existing collections. Both video overloads validate their source, then go through
 * the plain asset request and attach the video to it. Callers get references or pointers to the
 * stored elements, not copies, and null means nothing was recorded.
 */
#include "platform/PhotoLibraryChanges.h"

#include <sys/random.h>

#include <array>
#include <cstdio>

namespace platform {

AssetCreationRequest& PhotoLibraryChanges::creationRequestForAsset() {
  return assetCreations_.emplace_back(ObjectPlaceholder{makeLocalIdentifier()});
}

AssetCreationRequest* PhotoLibraryChanges::creationRequestForAssetFromVideo(const URL& fileURL) {
  // Checked before the request is created, so a rejected URL leaves no empty asset behind.
  if (!fileURL.isFileURL()) return nullptr;
  auto& request = creationRequestForAsset();
  request.addResource(AssetResourceType::video, fileURL);
  return &request;
}

AssetCreationRequest* PhotoLibraryChanges::creationRequestForAssetFromVideo(AssetCreationRequest::OpenFile file) {
  if (!file || !file->isOpen()) return nullptr;
  auto& request = creationRequestForAsset();
  request.addResource(AssetResourceType::video, std::move(file));
  return &request;
}

AssetCollectionCreationRequest& PhotoLibraryChanges::creationRequestForAssetCollection(std::string title) {
  return collectionCreations_.emplace_back(ObjectPlaceholder{makeLocalIdentifier()}, std::move(title));
}

AssetCollectionChangeRequest* PhotoLibraryChanges::changeRequestForAssetCollection(const Collection& collection) {
  if (!collection.canPerformEditOperation(CollectionEditOperation::addContent)) return nullptr;
  return &collectionChanges_.emplace_back(collection.localIdentifier);
}

// A random (version 4) UUID in upper case with the resource suffix the
// library's identifiers carry.
std::string PhotoLibraryChanges::makeLocalIdentifier() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, or -1 when interrupted; a failed call adds
  // nothing and is retried.
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  // Keeps the low four bits and sets the version: 0xB7 becomes 0x47.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  // Sets the top two bits to the variant 10: 0xF3 becomes 0xB3.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // The text needs 44 bytes: 36 for the UUID, 7 for the suffix and the terminator.
  char text[48];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X/L0/001", bytes[0], bytes[1],
                bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11],
                bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace platform
