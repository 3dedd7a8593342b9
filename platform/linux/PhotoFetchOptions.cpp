/*
 * Turns sort key names into AssetSortKey values and cuts a sort list down to the first descriptor
 * of each key.
 */
#include "platform/PhotoFetchOptions.h"

#include <array>
#include <utility>

namespace platform {

std::optional<AssetSortKey> sortKeyNamed(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, AssetSortKey>, 7> keys{{
      {"creationDate", AssetSortKey::creationDate},
      {"modificationDate", AssetSortKey::modificationDate},
      {"mediaType", AssetSortKey::mediaType},
      {"pixelWidth", AssetSortKey::pixelWidth},
      {"pixelHeight", AssetSortKey::pixelHeight},
      {"duration", AssetSortKey::duration},
      {"favorite", AssetSortKey::favorite},
  }};
  for (const auto& [keyName, key] : keys)
    if (keyName == name) return key;
  return std::nullopt;
}

std::vector<SortDescriptor> withoutRepeatedKeys(const std::vector<SortDescriptor>& sort) {
  std::vector<SortDescriptor> kept;
  for (const auto& descriptor : sort) {
    bool seen = false;
    // Rows that tie on a key still tie when it comes again, so a repeat is dropped whatever its
    // direction: creationDate, favorite, creationDate keeps the first two.
    for (const auto& earlier : kept) seen = seen || earlier.key == descriptor.key;
    if (!seen) kept.push_back(descriptor);
  }
  return kept;
}

}  // namespace platform
