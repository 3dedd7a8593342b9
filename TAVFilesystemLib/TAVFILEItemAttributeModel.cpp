/*
 * Builds the attribute record from either a loosely typed dictionary or a typed status. Both
 * routes turn dates into milliseconds and reduce the type to directory or file. Only the
 * dictionary route needs fallbacks, as its values may be absent or of another type.
 */
#include "TAVFilesystemLib/TAVFILEItemAttributeModel.h"

#include <chrono>
#include <string>
#include <string_view>

#include "platform/FileManager.h"

namespace {

double millisecondsSince1970(std::chrono::system_clock::time_point date) {
  // The double-based duration keeps fractions of a second: 1.2345 s gives 1234.5.
  return std::chrono::duration<double>(date.time_since_epoch()).count() * 1000;
}

double millisecondsSince1970(const platform::AnyDictionary& attributes, const char* key) {
  const auto* date = platform::anyGet<std::chrono::system_clock::time_point>(attributes, key);
  if (!date) return 0;
  return millisecondsSince1970(*date);
}

// The size when it can be read as an unsigned 64-bit number.
std::uint64_t sizeOf(const platform::AnyDictionary& attributes) {
  auto it = attributes.find(platform::fileSizeKey);
  if (it == attributes.end()) return 0;
  // any_cast matches only the exact stored type, so each integer type is tried in turn. Negative
  // values become 0, because the cast would wrap -1 to 2^64 - 1.
  if (const auto* u = std::any_cast<std::uint64_t>(&it->second)) return *u;
  if (const auto* i = std::any_cast<std::int64_t>(&it->second)) return *i < 0 ? 0 : static_cast<std::uint64_t>(*i);
  if (const auto* i = std::any_cast<int>(&it->second)) return *i < 0 ? 0 : static_cast<std::uint64_t>(*i);
  if (const auto* u = std::any_cast<unsigned>(&it->second)) return *u;
  return 0;
}

}  // namespace

TAVFILEItemAttributeModel TAVFILEItemAttributeModel::create(const platform::AnyDictionary& attributes) {
  TAVFILEItemAttributeModel model;
  model.creationDateTimestamp = millisecondsSince1970(attributes, platform::fileCreationDateKey);
  model.modificationDateTimestamp = millisecondsSince1970(attributes, platform::fileModificationDateKey);
  model.size = sizeOf(attributes);
  const auto* type = platform::anyGet<std::string>(attributes, platform::fileTypeKey);
  model.type = type && *type == FileTypeDirectoryValue ? TAVFILEItemType::directory : TAVFILEItemType::file;
  return model;
}

TAVFILEItemAttributeModel TAVFILEItemAttributeModel::create(const platform::FileManager::ItemStatus& status) {
  TAVFILEItemAttributeModel model;
  model.creationDateTimestamp = millisecondsSince1970(status.creationDate);
  model.modificationDateTimestamp = millisecondsSince1970(status.modificationDate);
  model.size = status.size;
  // The string_view makes this compare characters, not pointers. Any type but a directory,
  // symbolic links included, counts as file.
  model.type = std::string_view(status.type) == FileTypeDirectoryValue ? TAVFILEItemType::directory : TAVFILEItemType::file;
  return model;
}
