#include "platform/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>

#include "platform/linux/PosixPath.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::chrono::system_clock::time_point timeOf(const struct statx_timestamp& t) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                      std::chrono::nanoseconds(t.tv_nsec)));
}

const char* fileTypeOf(mode_t mode) {
  if (S_ISDIR(mode)) return fileTypeDirectory;
  if (S_ISREG(mode)) return fileTypeRegular;
  if (S_ISLNK(mode)) return fileTypeSymbolicLink;
  if (S_ISSOCK(mode)) return fileTypeSocket;
  if (S_ISCHR(mode)) return fileTypeCharacterSpecial;
  if (S_ISBLK(mode)) return fileTypeBlockSpecial;
  return fileTypeUnknown;
}

// The status of `name` relative to the directory `directory` (or AT_FDCWD),
// not following a final link; nullopt with errno set when it fails.
std::optional<FileManager::ItemStatus> statusAt(int directory, const char* name) {
  struct statx status {};
  if (::statx(directory, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) return std::nullopt;
  FileManager::ItemStatus item;
  item.type = fileTypeOf(status.stx_mode);
  item.size = static_cast<std::uint64_t>(status.stx_size);
  item.posixPermissions = static_cast<std::int64_t>(status.stx_mode & 07777);
  // Without a birth time (file systems that keep none) the status-change time
  // stands in for the creation date.
  item.creationDate = timeOf((status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_ctime);
  item.modificationDate = timeOf(status.stx_mtime);
  return item;
}

// lstat; nullopt when nothing is there (or it cannot be looked at).
std::optional<struct stat> linkStatus(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

PlatformError errorFrom(const std::error_code& ec, const std::string& path) {
  return PlatformError::fromErrno(ec.value(), path);
}

// A name beside `path` that nothing uses yet, for work that must not be seen
// half done under the final name.
std::string temporarySibling(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  auto slash = name.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : name.substr(0, slash);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.size() > 120) base.resize(120);
  return folder + "/." + base + ".gangway-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(device() % 1000000);
}

// A failure of work done under `temporary` (see temporarySibling), told as
// the same failure at `destination`: the temporary name never shows.
PlatformError atDestination(PlatformError error, const std::string& temporary, const std::string& destination) {
  auto at = error.description.find(temporary);
  if (at != std::string::npos) error.description.replace(at, temporary.size(), destination);
  return error;
}

Status<> copyRegularFile(const std::string& from, const std::string& to, mode_t mode) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(PlatformError::fromErrno(errno, from));
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
  if (out < 0) {
    int error = errno;
    ::close(in);
    return fail(PlatformError::fromErrno(error, to));
  }
  std::vector<std::uint8_t> buffer(1 << 20);
  Status<> result = ok();
  for (;;) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      result = fail(PlatformError::fromErrno(errno, from));
      break;
    }
    if (got == 0) break;
    auto written = posix::writeAll(out, buffer.data(), static_cast<std::size_t>(got), to);
    if (!written.ok()) {
      result = std::move(written);
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && result.ok()) result = fail(PlatformError::fromErrno(errno, to));
  return result;
}

// Copies `from` (file, link or directory tree) to `to`, which must not exist.
Status<> copyTree(const std::string& from, const std::string& to) {
  auto status = linkStatus(from);
  if (!status) return fail(PlatformError::fromErrno(errno, from));
  std::error_code ec;
  if (S_ISLNK(status->st_mode)) {
    fs::copy_symlink(from, to, ec);
    if (ec) return fail(errorFrom(ec, to));
    return ok();
  }
  if (S_ISREG(status->st_mode)) return copyRegularFile(from, to, status->st_mode);
  if (!S_ISDIR(status->st_mode)) return fail(PlatformError::fromErrno(ENOTSUP, from));
  if (::mkdir(to.c_str(), status->st_mode & 07777) != 0) return fail(PlatformError::fromErrno(errno, to));
  DIR* dir = ::opendir(from.c_str());
  if (!dir) return fail(PlatformError::fromErrno(errno, from));
  Status<> result = ok();
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    result = copyTree(from + "/" + name, to + "/" + name);
    if (!result.ok()) break;
  }
  ::closedir(dir);
  return result;
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Renames without replacing anything at `to`; EEXIST when something is there.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse by itself: check, then rename.
  if (linkStatus(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Puts `from` in the place of the non-directory item at `to` in one step.
// Returns 0 or an errno value.
int replaceItem(const std::string& from, const std::string& to, bool fromIsDirectory) {
  if (!fromIsDirectory) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  // A directory cannot be renamed over a file: swap the two, then remove the
  // file, now under the directory's old name.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    removeQuietly(from);
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // No exchange on this file system: the file goes first, then the directory
  // takes its place.
  if (::unlink(to.c_str()) != 0) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

const std::shared_ptr<FileManager>& FileManager::defaultManager() {
  static const std::shared_ptr<FileManager> manager = std::make_shared<FileManager>();
  return manager;
}

std::shared_ptr<Sandbox> FileManager::sandbox() const { return sandbox_ ? sandbox_ : Sandbox::current(); }

std::vector<URL> FileManager::urls(SearchPathDirectory directory, SearchPathDomain domain) const {
  switch (domain) {
    case SearchPathDomain::user:
      break;
  }
  auto box = sandbox();
  if (!box) return {};
  switch (directory) {
    case SearchPathDirectory::caches:
      return {URL::fileURL(box->caches(), true)};
    case SearchPathDirectory::documents:
      return {URL::fileURL(box->documents(), true)};
    case SearchPathDirectory::library:
      return {URL::fileURL(box->library(), true)};
  }
  return {};
}

URL FileManager::temporaryDirectory() const {
  if (auto box = sandbox()) return URL::fileURL(box->temporary(), true);
  std::error_code ec;
  auto path = fs::temp_directory_path(ec);
  return URL::fileURL(ec ? "/tmp" : path.string(), true);
}

std::optional<URL> FileManager::containerURL() const {
  if (auto box = sandbox()) return URL::fileURL(box->root(), true);
  return std::nullopt;
}

bool FileManager::fileExists(const std::string& path) const {
  bool isDirectory = false;
  return fileExists(path, isDirectory);
}

bool FileManager::fileExists(const std::string& path, bool& isDirectory) const {
  isDirectory = false;
  auto checked = posix::checkedPath(path);
  if (!checked.ok()) return false;
  struct stat status {};
  if (::stat(checked->c_str(), &status) != 0) return false;
  isDirectory = S_ISDIR(status.st_mode);
  return true;
}

Result<FileManager::ItemStatus> FileManager::statusOfItem(const std::string& path) const {
  if (path.empty() || path.find('\0') != std::string::npos) return fail(posix::checkedPath(path).error());
  auto status = statusAt(AT_FDCWD, path.c_str());
  if (!status) return fail(PlatformError::fromErrno(errno, path));
  return *status;
}

Result<AnyDictionary> FileManager::attributesOfItem(const std::string& path) const {
  auto item = statusOfItem(path);
  GW_TRY(item);
  AnyDictionary attributes;
  attributes[fileTypeKey] = std::string(item->type);
  attributes[fileSizeKey] = item->size;
  attributes[filePosixPermissionsKey] = item->posixPermissions;
  attributes[fileCreationDateKey] = item->creationDate;
  attributes[fileModificationDateKey] = item->modificationDate;
  return attributes;
}

Result<std::vector<URL>> FileManager::contentsOfDirectory(const URL& url) const {
  auto path = posix::filePath(url);
  GW_TRY(path);
  DIR* dir = ::opendir(path->c_str());
  if (!dir) return fail(PlatformError::fromErrno(errno, *path));
  std::vector<URL> entries;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      isDirectory = ::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
    }
    entries.push_back(url.appendingPathComponent(name, isDirectory ? PathKind::directory : PathKind::notDirectory));
    errno = 0;
  }
  int error = errno;
  ::closedir(dir);
  if (error != 0) return fail(PlatformError::fromErrno(error, *path));
  return entries;
}

Result<std::vector<FileManager::DirectoryEntry>> FileManager::contentsOfDirectoryWithStatus(const URL& url) const {
  auto path = posix::filePath(url);
  GW_TRY(path);
  DIR* dir = ::opendir(path->c_str());
  if (!dir) return fail(PlatformError::fromErrno(errno, *path));
  std::vector<DirectoryEntry> entries;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    auto found = statusAt(::dirfd(dir), entry->d_name);
    Result<ItemStatus> status = found ? Result<ItemStatus>(*found)
                                      : fail(PlatformError::fromErrno(errno, *path + "/" + std::string(name)));
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) isDirectory = found && std::string_view(found->type) == fileTypeDirectory;
    entries.push_back(DirectoryEntry{
        url.appendingPathComponent(name, isDirectory ? PathKind::directory : PathKind::notDirectory), std::move(status)});
    errno = 0;
  }
  int error = errno;
  ::closedir(dir);
  if (error != 0) return fail(PlatformError::fromErrno(error, *path));
  return entries;
}

Status<> FileManager::createDirectory(const URL& url, bool withIntermediateDirectories) const {
  auto path = posix::filePath(url);
  GW_TRY(path);
  if (!withIntermediateDirectories) {
    std::string target = *path;
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    if (::mkdir(target.c_str(), 0777) != 0) return fail(PlatformError::fromErrno(errno, *path));
    return ok();
  }
  struct stat status {};
  if (::stat(path->c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return ok();
    return fail(PlatformError::fromErrno(EEXIST, *path));
  }
  std::error_code ec;
  fs::create_directories(*path, ec);
  if (ec) return fail(errorFrom(ec, *path));
  return ok();
}

Status<> FileManager::removeItem(const URL& url) const {
  auto path = posix::filePath(url);
  GW_TRY(path);
  std::string target = *path;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (!linkStatus(target)) return fail(PlatformError::fromErrno(errno, *path));
  std::error_code ec;
  fs::remove_all(target, ec);
  if (ec) return fail(errorFrom(ec, *path));
  return ok();
}

namespace {

// The two ends of a move or a copy, checked as both need them: the source
// must exist; a destination that exists may be replaced only when the caller
// asks for it, and never when it is a directory.
struct TransferEnds {
  std::string source, destination;  // as given, for messages
  std::string from, to;             // without trailing slashes, for the calls
  bool sourceIsDirectory = false;
  bool replace = false;
};

Result<TransferEnds> transferEnds(const URL& fromURL, const URL& toURL, ExistingDestination existing) {
  auto source = posix::filePath(fromURL);
  GW_TRY(source);
  auto destination = posix::filePath(toURL);
  GW_TRY(destination);
  TransferEnds ends{*source, *destination, *source, *destination};
  while (ends.from.size() > 1 && ends.from.back() == '/') ends.from.pop_back();
  while (ends.to.size() > 1 && ends.to.back() == '/') ends.to.pop_back();
  auto sourceStatus = linkStatus(ends.from);
  if (!sourceStatus) return fail(PlatformError::fromErrno(errno, ends.source));
  ends.sourceIsDirectory = S_ISDIR(sourceStatus->st_mode);
  if (auto destinationStatus = linkStatus(ends.to)) {
    if (existing == ExistingDestination::fail || S_ISDIR(destinationStatus->st_mode))
      return fail(PlatformError::fromErrno(EEXIST, ends.destination));
    ends.replace = true;
  }
  return ends;
}

// Copies the source under a temporary name beside the destination and puts
// it in place in one step once it is complete; nothing is left behind when
// any step fails.
Status<> copyIntoPlace(const TransferEnds& ends) {
  std::string temporary = temporarySibling(ends.to);
  auto copied = copyTree(ends.from, temporary);
  if (!copied.ok()) {
    removeQuietly(temporary);
    return fail(atDestination(std::move(copied).error(), temporary, ends.to));
  }
  int error = ends.replace ? replaceItem(temporary, ends.to, ends.sourceIsDirectory) : renameNoReplace(temporary, ends.to);
  if (error != 0) {
    removeQuietly(temporary);
    return fail(PlatformError::fromErrno(error, ends.destination));
  }
  return ok();
}

}  // namespace

Status<> FileManager::moveItem(const URL& from, const URL& to, ExistingDestination existing) const {
  auto ends = transferEnds(from, to, existing);
  GW_TRY(ends);
  int error = ends->replace ? replaceItem(ends->from, ends->to, ends->sourceIsDirectory)
                            : renameNoReplace(ends->from, ends->to);
  if (error == 0) return ok();
  if (error != EXDEV) return fail(PlatformError::fromErrno(error, ends->destination));
  // Across file systems: copy into place, then remove the source.
  GW_TRY(copyIntoPlace(*ends));
  std::error_code ec;
  fs::remove_all(ends->from, ec);
  if (ec) return fail(errorFrom(ec, ends->source));
  return ok();
}

Status<> FileManager::copyItem(const URL& from, const URL& to, ExistingDestination existing) const {
  auto ends = transferEnds(from, to, existing);
  GW_TRY(ends);
  if (ends->sourceIsDirectory) {
    // A directory must not be copied into itself.
    std::string prefix = ends->from == "/" ? "/" : ends->from + "/";
    if (ends->to.compare(0, prefix.size(), prefix) == 0)
      return fail(PlatformError::fromErrno(EINVAL, ends->destination));
  }
  return copyIntoPlace(*ends);
}

Status<> FileManager::setExcludedFromBackup(const URL& url, bool excluded) const {
  auto path = posix::filePath(url);
  GW_TRY(path);
  if (excluded) {
    if (::setxattr(path->c_str(), excludedFromBackupAttribute, "1", 1, 0) != 0)
      return fail(PlatformError::fromErrno(errno, *path));
    return ok();
  }
  if (::removexattr(path->c_str(), excludedFromBackupAttribute) != 0 && errno != ENODATA)
    return fail(PlatformError::fromErrno(errno, *path));
  return ok();
}

Result<bool> FileManager::isExcludedFromBackup(const URL& url) const {
  auto path = posix::filePath(url);
  GW_TRY(path);
  char value[8];
  ssize_t size = ::getxattr(path->c_str(), excludedFromBackupAttribute, value, sizeof value);
  if (size < 0) {
    if (errno == ENODATA) return false;
    return fail(PlatformError::fromErrno(errno, *path));
  }
  return size == 1 && value[0] == '1';
}

bool FileManager::startAccessingSecurityScopedResource(const URL&) const { return false; }
void FileManager::stopAccessingSecurityScopedResource(const URL&) const {}

}  // namespace platform
