/*
 * Looks a directory name up in a constant table by comparing whole texts, with several names
 * sharing the documents type.
 */
#include "FilesystemPlugin/TAVFILEDirectoryTypeCreate.h"

#include <array>
#include <utility>

namespace filesystem {

std::optional<TAVFILEDirectoryType> TAVFILEDirectoryTypeCreate(std::string_view name) {
  // Raise the 9 with each added row: more rows than that do not compile, and fewer leave
  // value-initialized entries in the scan.
  constexpr std::array<std::pair<std::string_view, TAVFILEDirectoryType>, 9> names = {{
      {"CACHE", TAVFILEDirectoryType::cache},
      {"DATA", TAVFILEDirectoryType::document},
      {"DOCUMENTS", TAVFILEDirectoryType::document},
      {"EXTERNAL", TAVFILEDirectoryType::document},
      {"EXTERNAL_CACHE", TAVFILEDirectoryType::document},
      {"EXTERNAL_STORAGE", TAVFILEDirectoryType::document},
      {"LIBRARY", TAVFILEDirectoryType::library},
      {"LIBRARY_NO_CLOUD", TAVFILEDirectoryType::notSyncedLibrary},
      {"TEMPORARY", TAVFILEDirectoryType::temporary},
  }};
  for (const auto& [text, type] : names)
    if (text == name) return type;
  return std::nullopt;
}

}  // namespace filesystem
