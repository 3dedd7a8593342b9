// The directory names of the web layer's "directory" options, as library
// directory types: "CACHE", "DATA", "DOCUMENTS", "EXTERNAL",
// "EXTERNAL_CACHE", "EXTERNAL_STORAGE", "LIBRARY", "LIBRARY_NO_CLOUD",
// "TEMPORARY" (exact, case-sensitive); nullopt for any other text.
#pragma once

#include <optional>
#include <string_view>

#include "TAVFilesystemLib/TAVFILEDirectoryType.h"

namespace filesystem {

std::optional<TAVFILEDirectoryType> TAVFILEDirectoryTypeCreate(std::string_view name);

}  // namespace filesystem
