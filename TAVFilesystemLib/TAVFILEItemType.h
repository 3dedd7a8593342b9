// TAVFILEItemType: whether an item is a directory or anything else (file).
//
// Encodable form: a keyed container with the one key "directory" or "file"
// holding an empty keyed container; as a dictionary { key: {} }.
#pragma once

#include <array>
#include <string>

#include "platform/AnyValue.h"

enum class TAVFILEItemType { directory, file };

// The coding key of the case: "directory" or "file".
namespace TAVFilesystemLib {
std::string codingKey(TAVFILEItemType type);
}  // namespace TAVFilesystemLib
// Every coding key of the outer container (string keys only, no integer keys).
inline constexpr std::array<const char*, 2> TAVFILEItemTypeCodingKeys = {"directory", "file"};
// The encoded form: { codingKey(type): an empty AnyDictionary }.
namespace TAVFilesystemLib {
platform::AnyDictionary encode(TAVFILEItemType type);
}  // namespace TAVFilesystemLib
