// FileManager: existence, attributes, listing and changes of items on disk.
//
// Paths are plain file-system paths (decoded, as URL::decodedPath gives
// them); a path holding a NUL byte names nothing and every change to it
// fails with EINVAL. Symbolic links are followed by the existence tests,
// listing, file handles and writes, and not by attributes, removal, moves and
// copies (a link is an item of its own).
//
// A path inside the sandbox's container is resolved beneath the container's
// descriptor (PathGuard) and the operation works on descriptors: a link that
// would lead outside, even one swapped in while the operation runs, fails it
// as a link across devices would instead. The container's base folders are
// never gone for long: removing one removes what it holds and keeps it, and
// moving one away makes a fresh one in its place.
//
// The search-path directories are those of a Sandbox (the --data-dir
// folders): the one given at construction, else Sandbox::current() at the
// time of the call; without a sandbox the lists are empty and the temporary
// directory is the system's.
//
// Stateless apart from the sandbox; any thread may call it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AnyValue.h"
#include "platform/Data.h"
#include "platform/FileHandle.h"
#include "platform/PathGuard.h"
#include "platform/Result.h"
#include "platform/Sandbox.h"
#include "platform/URL.h"

namespace platform {

enum class SearchPathDirectory { caches, documents, library };
enum class SearchPathDomain { user };

// What a move or copy does with an item already at the destination.
enum class ExistingDestination {
  fail,         // fail with EEXIST
  replaceFile,  // a file (or link) there is replaced in one step; a directory still fails with EEXIST
};

// Keys and values of the attribute dictionary.
inline constexpr const char* fileTypeKey = "NSFileType";                  // std::string
inline constexpr const char* fileSizeKey = "NSFileSize";                  // std::uint64_t
inline constexpr const char* fileCreationDateKey = "NSFileCreationDate";  // system_clock::time_point
inline constexpr const char* fileModificationDateKey = "NSFileModificationDate";
inline constexpr const char* filePosixPermissionsKey = "NSFilePosixPermissions";  // std::int64_t
inline constexpr const char* fileTypeDirectory = "NSFileTypeDirectory";
inline constexpr const char* fileTypeRegular = "NSFileTypeRegular";
inline constexpr const char* fileTypeSymbolicLink = "NSFileTypeSymbolicLink";
inline constexpr const char* fileTypeSocket = "NSFileTypeSocket";
inline constexpr const char* fileTypeCharacterSpecial = "NSFileTypeCharacterSpecial";
inline constexpr const char* fileTypeBlockSpecial = "NSFileTypeBlockSpecial";
inline constexpr const char* fileTypeUnknown = "NSFileTypeUnknown";

// The extended attribute that marks an item as excluded from backup.
inline constexpr const char* excludedFromBackupAttribute = "user.gangway.exclude-from-backup";

class FileManager {
 public:
  FileManager() = default;
  explicit FileManager(std::shared_ptr<Sandbox> sandbox) : sandbox_(std::move(sandbox)) {}
  virtual ~FileManager() = default;

  // The process-wide manager (on Sandbox::current()).
  static const std::shared_ptr<FileManager>& defaultManager();

  // The URLs of a search-path directory (directory URLs, ending in "/").
  virtual std::vector<URL> urls(SearchPathDirectory directory, SearchPathDomain domain) const;
  // The temporary directory (a directory URL); always has a value.
  virtual URL temporaryDirectory() const;
  // The application's whole container (the sandbox root, a directory URL);
  // nullopt without a sandbox.
  virtual std::optional<URL> containerURL() const;

  virtual bool fileExists(const std::string& path) const;
  virtual bool fileExists(const std::string& path, bool& isDirectory) const;

  // The item's attributes, not following a final symbolic link. The creation
  // date is the birth time where the file system records one (statx), else
  // the status-change time.
  virtual Result<AnyDictionary> attributesOfItem(const std::string& path) const;

  // The same attributes as a record, for callers that read many items.
  struct ItemStatus {
    const char* type = fileTypeUnknown;  // one of the fileType* values
    std::uint64_t size = 0;
    std::int64_t posixPermissions = 0;
    std::chrono::system_clock::time_point creationDate;
    std::chrono::system_clock::time_point modificationDate;
  };
  virtual Result<ItemStatus> statusOfItem(const std::string& path) const;

  // One URL per entry, hidden ones included, "." and ".." left out, in the
  // order the directory yields them; directories end in "/".
  virtual Result<std::vector<URL>> contentsOfDirectory(const URL& url) const;
  // The same entries, each with its status as statusOfItem would give it,
  // queried relative to the open directory.
  struct DirectoryEntry {
    URL url;
    Result<ItemStatus> status;
  };
  virtual Result<std::vector<DirectoryEntry>> contentsOfDirectoryWithStatus(const URL& url) const;
  // Fails with EEXIST when something is there, unless intermediate
  // directories are asked for and it is a directory.
  virtual Status<> createDirectory(const URL& url, bool withIntermediateDirectories) const;
  // Removes a file, a link, or a directory with everything in it.
  virtual Status<> removeItem(const URL& url) const;
  // Moves an item; within one file system a rename, across file systems a
  // copy followed by removal of the source.
  virtual Status<> moveItem(const URL& from, const URL& to,
                            ExistingDestination existing = ExistingDestination::fail) const;
  // Copies a file, or a directory recursively (links are copied as links).
  // With replaceFile the copy is finished under a temporary name beside the
  // destination and then takes its place in one step.
  virtual Status<> copyItem(const URL& from, const URL& to,
                            ExistingDestination existing = ExistingDestination::fail) const;

  // Opens an existing file for reading, or for writing without truncating
  // (links followed).
  virtual Result<FileHandle> fileHandleForReading(const URL& url) const;
  virtual Result<FileHandle> fileHandleForWriting(const URL& url) const;
  // Makes `data` the whole content of the file at `url` in one step: written
  // under a partial name beside it, then renamed into place, so that the
  // file holds either its old content or the new one at any moment. A file
  // there keeps its permissions; a new one gets 0666 less the umask. With
  // ExistingDestination::fail a file there is left alone (the write fails
  // as an existing destination does).
  virtual Status<> writeContents(ByteView data, const URL& url,
                                 ExistingDestination existing = ExistingDestination::replaceFile) const;

  // Where `url` leads once links are followed, when that is outside `base`
  // (see PathGuard::escapeFrom); the container's guard when there is one.
  std::optional<PathGuard::Escape> escapeFrom(const URL& url, const URL& base, PathGuard::BaseItself baseItself) const;

  // Makes the n-th platform operation (system call) of the calling thread
  // fail with an input/output error, counting from now; 0 stops failing.
  // Counting goes on.
  static void failNthOperationForTesting(std::uint64_t n);
  static std::uint64_t operationsCountedForTesting();

  // The backup-exclusion resource value, kept in excludedFromBackupAttribute.
  virtual Status<> setExcludedFromBackup(const URL& url, bool excluded) const;
  virtual Result<bool> isExcludedFromBackup(const URL& url) const;

  // Security-scoped access: a bracket that grants nothing here (every item
  // is reachable by the process); stop is a no-op.
  virtual bool startAccessingSecurityScopedResource(const URL& url) const;
  virtual void stopAccessingSecurityScopedResource(const URL& url) const;

 private:
  std::shared_ptr<Sandbox> sandbox() const;
  std::shared_ptr<Sandbox> sandbox_;
};

}  // namespace platform
