/*
 * Answers a listing call: its options become one fetch and one thumbnail request, and the fetched
 * assets become objects in the array that resolves the call. The fetch goes to an album when one
 * was found, otherwise to the library as a whole. The same thumbnail request serves every asset,
 * and its synchronous option is what lets the loop read each image straight after asking for it.
 * The answer keeps the order of the fetch.
 */
#include "MediaPlugin/MediaListing.h"

#include "MediaPlugin/JSDate.h"
#include "bridge/Base64.h"

using bridge::BridgeArray;
using bridge::BridgeObject;
using platform::AssetMediaType;
using platform::SortDescriptor;

namespace media {

platform::PhotoFetchOptions listingFetchOptions(const bridge::BridgeCall& call) {
  platform::PhotoFetchOptions options;
  options.fetchLimit = call.getInt("quantity", 25);

  std::string types = call.getString("types", "photos");
  if (types == "photos")
    options.mediaTypes = {AssetMediaType::image};
  else if (types == "videos")
    options.mediaTypes = {AssetMediaType::video};
  else if (types == "all")
    options.mediaTypes = {AssetMediaType::image, AssetMediaType::video};

  // A plain string sorts by that one key, descending. An array is read only when "sort" is not a
  // string, and its elements are added in order, so the first usable one leads.
  if (auto key = call.getString("sort")) {
    if (auto known = platform::sortKeyNamed(*key)) options.sortDescriptors.push_back({*known, false});
  } else if (auto elements = call.getArray("sort")) {
    // One element that is not an object discards the whole array, whereas an object with a missing
    // or unknown key costs only itself.
    bool allObjects = true;
    for (const auto& element : *elements) allObjects = allObjects && element.isObject();
    if (allObjects)
      for (const auto& element : *elements) {
        const BridgeObject& object = *element.asObject();
        const auto* key = object.find("key");
        if (!key || !key->isString()) continue;
        auto known = platform::sortKeyNamed(*key->asString());
        if (!known) continue;
        const auto* ascending = object.find("ascending");
        // Only a boolean true sorts ascending; a missing value, or one that is no boolean, means
        // descending.
        bool isAscending = ascending && ascending->asBool() && *ascending->asBool();
        options.sortDescriptors.push_back({*known, isAscending});
      }
  }
  options.sortDescriptors = platform::withoutRepeatedKeys(options.sortDescriptors);
  if (options.sortDescriptors.empty()) options.sortDescriptors.push_back({platform::AssetSortKey::creationDate, false});
  return options;
}

ThumbnailRequest listingThumbnailRequest(const bridge::BridgeCall& call) {
  ThumbnailRequest request;
  request.targetSize = {static_cast<double>(call.getInt("thumbnailWidth", 256)),
                        static_cast<double>(call.getInt("thumbnailHeight", 256))};
  // A quality of 80 becomes 0.8; 150 becomes 1.5 and is passed on as it is.
  request.compressionQuality = static_cast<double>(call.getInt("thumbnailQuality", 95)) / 100.0;
  request.options.networkAccessAllowed = true;
  request.options.version = platform::ImageRequestOptionsVersion::current;
  request.options.deliveryMode = platform::ImageRequestOptionsDeliveryMode::opportunistic;
  request.options.synchronous = true;
  return request;
}

// The empty object is still set on the listed asset, so one without a position has a "location"
// without fields rather than no such key.
BridgeObject makeLocation(const platform::Asset& asset) {
  if (!asset.location) return {};
  const auto& location = *asset.location;
  return BridgeObject{{"latitude", location.coordinate.latitude},
                      {"longitude", location.coordinate.longitude},
                      {"altitude", location.altitude},
                      {"heading", location.course},
                      {"speed", location.speed}};
}

void fetchResultAssetsToJs(const bridge::BridgeCallPtr& call, platform::PhotoLibrary& library,
                           platform::ImageManager& imageManager) {
  auto albumIdentifier = call->getString("albumIdentifier");
  auto fetchOptions = listingFetchOptions(*call);
  std::optional<platform::Collection> album;
  if (albumIdentifier)
    for (auto& collection : library.fetchAssetCollections(std::vector<std::string>{*albumIdentifier}))
      album = std::move(collection);
  auto assets = album ? library.fetchAssets(*album, fetchOptions) : library.fetchAssets(fetchOptions);
  auto thumbnail = listingThumbnailRequest(*call);

  BridgeArray medias;
  for (const auto& asset : assets) {
    std::shared_ptr<platform::Image> image;
    // The handler writes to a local variable by reference, so it must have run before requestImage
    // returns. If it runs more than once, the last image delivered wins.
    imageManager.requestImage(asset, thumbnail.targetSize, platform::ImageContentMode::aspectFill, thumbnail.options,
                              [&image](std::shared_ptr<platform::Image> delivered) { image = std::move(delivered); });
    if (!image) continue;
    BridgeObject object;
    object.set("identifier", asset.localIdentifier);
    if (auto jpeg = platform::jpegRepresentation(*image, thumbnail.compressionQuality))
      object.set("data", bridge::Base64::encode(*jpeg));
    if (asset.creationDate) object.set("creationDate", JSDate::isoString(*asset.creationDate));
    if (asset.mediaType == AssetMediaType::video) object.set("duration", asset.duration);
    object.set("fullWidth", asset.pixelWidth);
    object.set("fullHeight", asset.pixelHeight);
    // The size of the image delivered, which can differ from the size asked for.
    auto size = image->size();
    object.set("thumbnailWidth", size.width);
    object.set("thumbnailHeight", size.height);
    object.set("location", makeLocation(asset));
    object.set("type", asset.mediaType == AssetMediaType::image ? "photo" : "video");
    medias.push_back(std::move(object));
  }
  call->resolve(BridgeObject{{"medias", std::move(medias)}});
}

}  // namespace media
