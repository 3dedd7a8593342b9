// TAVFILEDirectoryType: a well-known directory of the sandbox, and the lookup
// of its URL.
#pragma once

#include <optional>

#include "platform/FileManager.h"
#include "platform/URL.h"

enum class TAVFILEDirectoryType {
  cache,             // the caches search-path directory
  document,          // the documents search-path directory
  library,           // the library search-path directory
  notSyncedLibrary,  // "NoCloud" inside the library directory, excluded from backup
  temporary,         // the file manager's temporary directory
};

namespace TAVFilesystemLib {

// The directory's URL, nullopt when the file manager lists none. For
// notSyncedLibrary the folder is flagged as excluded from backup when it
// exists; the lookup never creates it and ignores a failure to flag it.
std::optional<platform::URL> fetchURL(TAVFILEDirectoryType type, const platform::FileManager& fileManager);
std::optional<platform::URL> fetchNotSyncedLibrary(const platform::FileManager& fileManager);

}  // namespace TAVFilesystemLib
