/*
 * Resolves a directory type to a URL by asking the file manager's user domain, except for the
 * temporary directory, which has its own accessor. An absent URL travels back as nullopt through
 * each step.
 */
#include "TAVFilesystemLib/TAVFILEDirectoryType.h"

namespace TAVFilesystemLib {

namespace {

// The first listed URL wins; the empty check must precede front(), which is undefined on an empty
// container.
std::optional<platform::URL> firstURL(const platform::FileManager& fileManager, platform::SearchPathDirectory directory) {
  auto urls = fileManager.urls(directory, platform::SearchPathDomain::user);
  if (urls.empty()) return std::nullopt;
  return urls.front();
}

}  // namespace

std::optional<platform::URL> fetchNotSyncedLibrary(const platform::FileManager& fileManager) {
  auto library = firstURL(fileManager, platform::SearchPathDirectory::library);
  if (!library) return std::nullopt;
  // A library at /a/Library gives /a/Library/NoCloud, whether or not that folder exists.
  auto url = library->appendingPathComponent("NoCloud");
  // Fails while the folder does not exist yet; it is flagged by the first
  // lookup after it has been made.
  (void)fileManager.setExcludedFromBackup(url, true);
  // Returned even when flagging failed, so a caller can use the URL to create the folder.
  return url;
}

std::optional<platform::URL> fetchURL(TAVFILEDirectoryType type, const platform::FileManager& fileManager) {
  switch (type) {
    case TAVFILEDirectoryType::cache:
      return firstURL(fileManager, platform::SearchPathDirectory::caches);
    case TAVFILEDirectoryType::document:
      return firstURL(fileManager, platform::SearchPathDirectory::documents);
    case TAVFILEDirectoryType::library:
      return firstURL(fileManager, platform::SearchPathDirectory::library);
    case TAVFILEDirectoryType::notSyncedLibrary:
      return fetchNotSyncedLibrary(fileManager);
    case TAVFILEDirectoryType::temporary:
      return fileManager.temporaryDirectory();
  }
  return std::nullopt;
}

}  // namespace TAVFilesystemLib
