// PhotoFetchOptions: limit, filter and order of an asset query.
//
// Sort keys are a closed set: a name from outside (the web layer) is turned
// into an AssetSortKey with sortKeyNamed(), which knows only the keys below,
// so no text from a caller ever reaches the catalogue's query. Descriptors
// apply in order; ties are broken by the asset's import order, newest first,
// so a query's order is total and repeatable.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/PhotoAsset.h"

namespace platform {

enum class AssetSortKey { creationDate, modificationDate, mediaType, pixelWidth, pixelHeight, duration, favorite };

// The key of that name ("creationDate", ...), nothing for any other text.
std::optional<AssetSortKey> sortKeyNamed(std::string_view name);

struct SortDescriptor {
  AssetSortKey key = AssetSortKey::creationDate;
  bool ascending = false;
  bool operator==(const SortDescriptor&) const = default;
};

// `sort` without the descriptors on a key an earlier one already sorts by:
// once a key has ordered the assets, a later descriptor on it only compares
// equal values, so the order is exactly the same. At most one descriptor per
// key (seven) remains, whatever the length of `sort`.
std::vector<SortDescriptor> withoutRepeatedKeys(const std::vector<SortDescriptor>& sort);

struct PhotoFetchOptions {
  // Largest number of assets returned; 0 means no limit.
  std::int64_t fetchLimit = 0;
  // Assets of any of these media types; empty means every media type.
  std::vector<AssetMediaType> mediaTypes;
  // Empty means the library's order: creation date, newest first.
  std::vector<SortDescriptor> sortDescriptors;
};

}  // namespace platform
