// TAVFILEItemAttributeModel: what an attribute query answers: item type,
// size and times (milliseconds since 1970, fraction kept).
#pragma once

#include <cstdint>

#include "TAVFilesystemLib/TAVFILEItemType.h"
#include "platform/AnyValue.h"
#include "platform/FileManager.h"

// The file-type attribute's value for a directory.
inline constexpr const char* FileTypeDirectoryValue = "NSFileTypeDirectory";

struct TAVFILEItemAttributeModel {
  double creationDateTimestamp = 0;
  double modificationDateTimestamp = 0;
  std::uint64_t size = 0;
  TAVFILEItemType type = TAVFILEItemType::file;

  // Builds the record from an attribute dictionary (platform/FileManager.h
  // keys). Never fails: a missing or ill-typed value gives 0, or file.
  static TAVFILEItemAttributeModel create(const platform::AnyDictionary& attributes);
  // The same record from the file manager's typed status.
  static TAVFILEItemAttributeModel create(const platform::FileManager::ItemStatus& status);

  bool operator==(const TAVFILEItemAttributeModel&) const = default;
};
