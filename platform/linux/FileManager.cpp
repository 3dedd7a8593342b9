/*
 * Carries out file operations on Linux mostly through calls that take a directory descriptor and a
 * name. A public method checks its path, locate() turns it into such a pair, resolved beneath the
 * container where the guard works by descriptors, and the *at calls act on that pair. The link
 * mode given to locate() must also be given to noFollow or statNoFollow, or a link could be
 * treated differently in the two steps. Moves and copies share transferEnds, while copied or
 * written content is built under a partial name beside its destination and then renamed into
 * place. Helpers hand back errno values, which the public methods turn into errors carrying the
 * caller's path.
 */
#include "platform/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <vector>

#include "platform/linux/BeneathPath.h"
#include "platform/linux/FileCopy.h"
#include "platform/linux/PosixCalls.h"
#include "platform/linux/PosixPath.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using posix::FinalLink;
using posix::Located;

// Seconds and nanoseconds are added before the cast to the clock's tick, so the fraction survives
// as far as the tick allows. Times before 1970 work too: -1 s with 500000000 ns gives -0.5 s.
std::chrono::system_clock::time_point timeOf(const struct statx_timestamp& t) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                      std::chrono::nanoseconds(t.tv_nsec)));
}

// A mode that matches none of the tests, such as a FIFO's, is reported as unknown.
const char* fileTypeOf(mode_t mode) {
  if (S_ISDIR(mode)) return fileTypeDirectory;
  if (S_ISREG(mode)) return fileTypeRegular;
  if (S_ISLNK(mode)) return fileTypeSymbolicLink;
  if (S_ISSOCK(mode)) return fileTypeSocket;
  if (S_ISCHR(mode)) return fileTypeCharacterSpecial;
  if (S_ISBLK(mode)) return fileTypeBlockSpecial;
  return fileTypeUnknown;
}

// The status of `name` relative to the directory `directory`, not following
// a final link; nullopt with errno set when it fails.
std::optional<FileManager::ItemStatus> statusAt(int directory, const char* name) {
  struct statx status {};
  if (posix::statx(directory, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
    return std::nullopt;
  FileManager::ItemStatus item;
  item.type = fileTypeOf(status.stx_mode);
  item.size = static_cast<std::uint64_t>(status.stx_size);
  // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
  item.posixPermissions = static_cast<std::int64_t>(status.stx_mode & 07777);
  // Without a birth time (file systems that keep none) the status-change time
  // stands in for the creation date.
  item.creationDate = timeOf((status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_ctime);
  item.modificationDate = timeOf(status.stx_mtime);
  return item;
}

// "/a//" becomes "/a", while "/" stays as it is. A trailing slash would make the kernel follow a
// final link even in calls that ask it not to.
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The name to hand to *at calls: "." for the root itself.
const char* nameOf(const Located& item) { return item.name.empty() ? "." : item.name.c_str(); }

// Open flags for an item located with `link`: a located item is never a link
// to follow, so one found there now was swapped in and must not be followed.
int noFollow(const Located& item, FinalLink link) {
  return link == FinalLink::keep || item.beneath ? O_NOFOLLOW : 0;
}
// The same choice as noFollow, as the flag that the stat calls take.
int statNoFollow(const Located& item, FinalLink link) {
  return link == FinalLink::keep || item.beneath ? AT_SYMLINK_NOFOLLOW : 0;
}

// Where the item of `path` is: beneath the container when the path lies in
// it, else the path itself from the working directory.
Result<Located> locate(const std::shared_ptr<Sandbox>& box, const std::string& path, FinalLink link) {
  // The kernel would cut such a path at its first NUL and act on another
  // item than the one that was checked.
  if (path.find('\0') != std::string::npos) return fail(PlatformError::fromErrno(EINVAL, path));
  // Without a container, with a guard that does not work by descriptors, or for a path that has no
  // relative form beneath the root, the plain case below applies. A failed resolution beneath the
  // root returns its error instead of falling through, since the plain path would be opened
  // without the guard's resolution.
  if (box) {
    if (auto guard = box->guard(); guard && guard->check() == PathGuard::Check::descriptors) {
      if (auto relative = guard->relativePath(path)) {
        auto located = posix::resolveBeneath(guard->descriptor(), *relative, link,
                                             {guard->root(), guard->canonicalRoot()});
        if (!located.ok()) return fail(PlatformError::fromErrno(located.error(), path));
        return std::move(located).value();
      }
    }
  }
  Located plain;
  plain.directory = AT_FDCWD;
  plain.name = withoutTrailingSlash(path);
  return plain;
}

// An identity of an item on disk.
struct Identity {
  // Both numbers are needed, because an inode number is unique only within its file system.
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityAt(int directory, const char* name, int flags) {
  struct stat status {};
  if (::fstatat(directory, name, &status, flags) != 0) return std::nullopt;
  return Identity{status.st_dev, status.st_ino};
}

// Whether the item is the container's root or one of its base folders.
bool isBaseFolder(const std::shared_ptr<Sandbox>& box, const Located& item) {
  if (!box) return false;
  // Compares identities on disk rather than path text, so a different spelling of the same folder
  // is still recognised. The item itself is not followed: a link that points to a base folder is
  // not that folder and may be removed like any other link.
  auto identity = identityAt(item.directory, nameOf(item), AT_SYMLINK_NOFOLLOW);
  if (!identity) return false;
  for (const auto& folder : {box->root(), box->documents(), box->library(), box->caches(), box->temporary()}) {
    // A base folder that cannot be read gives nullopt, which never equals the identity found
    // above.
    if (identityAt(AT_FDCWD, folder.c_str(), 0) == identity) return true;
  }
  return false;
}

// Removes everything inside the folder `name` of `directory`; 0 or errno.
int removeContents(int directory, const char* name);

// Removes the item `name` of `directory`, a folder with everything in it;
// 0 or an errno value.
int removeTree(int directory, const char* name) {
  // Files and links are done with this one call. For a directory Linux answers EISDIR and POSIX
  // specifies EPERM, so these two lead on to emptying the folder and removing it with
  // AT_REMOVEDIR, which works only once it is empty.
  if (posix::unlinkat(directory, name, 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  if (int error = removeContents(directory, name); error != 0) return error;
  return posix::unlinkat(directory, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int removeContents(int directory, const char* name) {
  // O_NOFOLLOW keeps the removal from entering a folder through a link that has taken this name;
  // the open fails instead.
  int fd = posix::openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  // From here on the stream owns the descriptor and closedir closes it; only when fdopendir fails
  // must it be closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int error = errno;
    ::close(fd);
    return error;
  }
  // The names are collected before anything is removed, because removing entries during the
  // listing leaves it open which of the others readdir still returns.
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call, as the work in between may set it.
  errno = 0;
  while (dirent* entry = posix::readdir(dir)) {
    std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.emplace_back(entryName);
    errno = 0;
  }
  int error = errno;
  // Stops at the first error, whether from the listing or from a child, and leaves the remaining
  // children in place. The open folder serves as the base for each removal, so no path is resolved
  // again.
  for (const auto& child : names) {
    if (error != 0) break;
    error = removeTree(::dirfd(dir), child.c_str());
  }
  ::closedir(dir);
  return error;
}

using posix::CopyFailure;

// Copies the item `fromName` of `fromDirectory` (file, link or folder tree)
// to `toName` of `toDirectory`, which must not exist. Links are copied as
// links, never followed.
std::optional<CopyFailure> copyTree(int fromDirectory, const char* fromName, int toDirectory, const char* toName) {
  struct stat status {};
  if (posix::fstatat(fromDirectory, fromName, &status, AT_SYMLINK_NOFOLLOW) != 0) return CopyFailure{errno, true};
  if (S_ISLNK(status.st_mode)) {
    std::string target(4096, '\0');
    // readlinkat writes no terminating NUL; cutting the string to the returned length lets c_str()
    // supply it.
    ssize_t length = posix::readlinkat(fromDirectory, fromName, target.data(), target.size());
    if (length < 0) return CopyFailure{errno, true};
    target.resize(static_cast<std::size_t>(length));
    if (posix::symlinkat(target.c_str(), toDirectory, toName) != 0) return CopyFailure{errno, false};
    return std::nullopt;
  }
  if (S_ISREG(status.st_mode)) {
    int in = posix::openat(fromDirectory, fromName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return CopyFailure{errno, true};
    // O_EXCL makes an existing item fail with EEXIST instead of being written over. The umask
    // still applies to the source's permissions: 0666 under a umask of 022 creates 0644.
    int out = posix::openat(toDirectory, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            status.st_mode & 07777);
    if (out < 0) {
      int error = errno;
      ::close(in);
      return CopyFailure{error, false};
    }
    auto failed = posix::copyContents(in, out);
    ::close(in);
    // Closing the output can report a write error that was delayed until now, so it counts as a
    // failure of the destination. An earlier failure is kept, as it is the cause.
    if (::close(out) != 0 && !failed) failed = CopyFailure{errno, false};
    return failed;
  }
  // Sockets, FIFOs and devices are refused. One of them inside a folder ends the copy of the whole
  // tree, since the failure is passed up through each level.
  if (!S_ISDIR(status.st_mode)) return CopyFailure{ENOTSUP, true};
  int in = posix::openat(fromDirectory, fromName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return CopyFailure{errno, true};
  DIR* dir = ::fdopendir(in);
  if (!dir) {
    int error = errno;
    ::close(in);
    return CopyFailure{error, true};
  }
  std::optional<CopyFailure> failed;
  if (posix::mkdirat(toDirectory, toName, status.st_mode & 07777) != 0) failed = CopyFailure{errno, false};
  posix::Fd out;
  if (!failed) {
    // O_PATH is enough for a folder that only serves as the base of *at calls, and it needs no
    // read permission on the new folder.
    out = posix::Fd(posix::openat(toDirectory, toName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (out.get() < 0) failed = CopyFailure{errno, false};
  }
  errno = 0;
  // If the new folder could not be made or opened, the loop does not start, and the stream is
  // still closed below.
  while (!failed) {
    dirent* entry = posix::readdir(dir);
    if (!entry) {
      if (errno != 0) failed = CopyFailure{errno, true};
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The failure comes back unchanged, including which end it concerns, so the top-level caller
    // can name the right path. The recursion keeps one source and one destination descriptor open
    // for each level of folders.
    failed = copyTree(::dirfd(dir), entry->d_name, out.get(), entry->d_name);
    // The copy of the child may have set errno, which would make the normal end of the listing
    // look like a failure.
    errno = 0;
  }
  ::closedir(dir);
  return failed;
}

// Renames without replacing anything at the destination; EEXIST when
// something is there. 0 or an errno value.
int renameNoReplace(const Located& from, const Located& to) {
  if (posix::renameat2(from.directory, nameOf(from), to.directory, nameOf(to), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse by itself: check, then rename.
  struct stat status {};
  // A link is not followed here, so a dangling one counts as an existing item; following it would
  // find nothing and the rename would replace the link.
  if (::fstatat(to.directory, nameOf(to), &status, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return posix::renameat2(from.directory, nameOf(from), to.directory, nameOf(to), 0) == 0 ? 0 : errno;
}

// Puts `from` in the place of the non-directory item at `to` in one step.
int replaceItem(const Located& from, const Located& to, bool fromIsDirectory) {
  // For anything but a directory, a plain rename replaces the destination in one step, so the name
  // refers to either the old or the new item throughout.
  if (!fromIsDirectory)
    return posix::renameat2(from.directory, nameOf(from), to.directory, nameOf(to), 0) == 0 ? 0 : errno;
  // A directory cannot be renamed over a file: swap the two, then remove the
  // file, now under the directory's old name.
  if (posix::renameat2(from.directory, nameOf(from), to.directory, nameOf(to), RENAME_EXCHANGE) == 0) {
    (void)removeTree(from.directory, nameOf(from));
    // The directory is already in its place, so failing to remove the old file does not turn the
    // result into an error.
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // No exchange on this file system: the file goes first, then the directory
  // takes its place.
  if (posix::unlinkat(to.directory, nameOf(to), 0) != 0) return errno;
  return posix::renameat2(from.directory, nameOf(from), to.directory, nameOf(to), 0) == 0 ? 0 : errno;
}

// A sibling of `item` under a fresh partial name (same folder).
Located partialSibling(const Located& item) {
  Located sibling;
  sibling.directory = item.directory;
  sibling.beneath = item.beneath;
  std::string name = Sandbox::partialFileName();
  // With AT_FDCWD the name holds the whole path, so its folder part must be kept: "/a/b.txt" gives
  // "/a/" plus the partial name. Otherwise the directory descriptor already stands for the folder.
  // Staying in the same folder keeps the later rename within one file system.
  if (item.directory == AT_FDCWD) {
    auto slash = item.name.find_last_of('/');
    sibling.name = (slash == std::string::npos ? std::string() : item.name.substr(0, slash + 1)) + name;
  } else {
    sibling.name = name;
  }
  return sibling;
}

// umask() returns the old mask only by setting a new one, so it is set to 0 and put back at once.
// The mask belongs to the whole process, not to the calling thread.
mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

const std::shared_ptr<FileManager>& FileManager::defaultManager() {
  // Built on first use, and only once even when several threads get here together.
  static const std::shared_ptr<FileManager> manager = std::make_shared<FileManager>();
  return manager;
}

// A sandbox of this manager's own comes before the current one. The current one is looked up again
// on each call, so an operation that needs it more than once keeps the result in a local variable.
// The result may be null, which means no container.
std::shared_ptr<Sandbox> FileManager::sandbox() const { return sandbox_ ? sandbox_ : Sandbox::current(); }

void FileManager::failNthOperationForTesting(std::uint64_t n) { posix::armFault(n); }
std::uint64_t FileManager::operationsCountedForTesting() { return posix::operationsCounted(); }

std::vector<URL> FileManager::urls(SearchPathDirectory directory, SearchPathDomain domain) const {
  switch (domain) {
    case SearchPathDomain::user:
      break;
  }
  auto box = sandbox();
  // Without a container there are no folders to name, so the list is empty and callers must not
  // take its first element unchecked.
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
  // The error_code form does not throw when the system has no usable temporary folder; "/tmp" is
  // then used.
  std::error_code ec;
  auto path = fs::temp_directory_path(ec);
  return URL::fileURL(ec ? "/tmp" : path.string(), true);
}

std::optional<URL> FileManager::containerURL() const {
  if (auto box = sandbox()) return URL::fileURL(box->root(), true);
  return std::nullopt;
}

std::optional<PathGuard::Escape> FileManager::escapeFrom(const URL& url, const URL& base,
                                                         PathGuard::BaseItself baseItself) const {
  if (auto box = sandbox()) {
    if (auto guard = box->guard()) return guard->escapeFrom(url, base, baseItself);
  }
  return PathGuard::escapeFromUnguarded(url, base, baseItself);
}

bool FileManager::fileExists(const std::string& path) const {
  bool isDirectory = false;
  return fileExists(path, isDirectory);
}

bool FileManager::fileExists(const std::string& path, bool& isDirectory) const {
  // Reset first, so that it is false on every path that returns false. A link is followed, so a
  // dangling one does not exist here, and a failure such as a denied permission also reads as
  // "does not exist".
  isDirectory = false;
  auto checked = posix::checkedPath(path);
  if (!checked.ok()) return false;
  auto item = locate(sandbox(), *checked, FinalLink::follow);
  if (!item.ok()) return false;
  struct stat status {};
  if (posix::fstatat(item->directory, nameOf(*item), &status, statNoFollow(*item, FinalLink::follow)) != 0)
    return false;
  isDirectory = S_ISDIR(status.st_mode);
  return true;
}

Result<FileManager::ItemStatus> FileManager::statusOfItem(const std::string& path) const {
  // checkedPath is called here only for its error, and error() is taken without asking ok(). The
  // condition must therefore not accept a path that checkedPath would let through.
  if (path.empty() || path.find('\0') != std::string::npos) return fail(posix::checkedPath(path).error());
  // The final link is kept, so the status describes the link itself, unlike fileExists, which
  // looks at its target.
  auto item = locate(sandbox(), path, FinalLink::keep);
  GW_TRY(item);
  auto status = statusAt(item->directory, nameOf(*item));
  if (!status) return fail(PlatformError::fromErrno(errno, path));
  return *status;
}

Result<AnyDictionary> FileManager::attributesOfItem(const std::string& path) const {
  // Rests on statusOfItem, so a link is described as a link and errors pass through unchanged.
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

namespace {

// Opens the folder of `url` for listing (links followed).
Result<DIR*> openFolder(const std::shared_ptr<Sandbox>& box, const std::string& path) {
  // On success the caller owns the returned stream and must close it with closedir, which also
  // closes the descriptor.
  auto item = locate(box, path, FinalLink::follow);
  GW_TRY(item);
  int fd = posix::openat(item->directory, nameOf(*item),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow(*item, FinalLink::follow));
  if (fd < 0) return fail(PlatformError::fromErrno(errno, path));
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int error = errno;
    ::close(fd);
    return fail(PlatformError::fromErrno(error, path));
  }
  return dir;
}

}  // namespace

Result<std::vector<URL>> FileManager::contentsOfDirectory(const URL& url) const {
  auto path = posix::filePath(url);
  GW_TRY(path);
  auto opened = openFolder(sandbox(), *path);
  GW_TRY(opened);
  DIR* dir = *opened;
  std::vector<URL> entries;
  errno = 0;
  while (dirent* entry = posix::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The type in the entry saves a stat call for each name. Some file systems leave it unknown,
    // and only then is the item looked up; if that fails it is listed as not a directory. A link
    // to a folder is a link here, so its URL is not a directory URL.
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      isDirectory = ::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
    }
    entries.push_back(url.appendingPathComponent(name, isDirectory ? PathKind::directory : PathKind::notDirectory));
    errno = 0;
  }
  // Saved before closedir, which may change errno. A listing that broke off returns the error and
  // drops the entries found so far.
  int error = errno;
  ::closedir(dir);
  if (error != 0) return fail(PlatformError::fromErrno(error, *path));
  return entries;
}

Result<std::vector<FileManager::DirectoryEntry>> FileManager::contentsOfDirectoryWithStatus(const URL& url) const {
  auto path = posix::filePath(url);
  GW_TRY(path);
  auto opened = openFolder(sandbox(), *path);
  GW_TRY(opened);
  DIR* dir = *opened;
  std::vector<DirectoryEntry> entries;
  errno = 0;
  while (dirent* entry = posix::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    auto found = statusAt(::dirfd(dir), entry->d_name);
    // An item whose status cannot be read, for instance because it was removed after being listed,
    // keeps its error in its own entry. The other entries stay usable and the listing goes on.
    Result<ItemStatus> status = found ? Result<ItemStatus>(*found)
                                      : fail(PlatformError::fromErrno(errno, *path + "/" + std::string(name)));
    bool isDirectory = entry->d_type == DT_DIR;
    // The status is already at hand, so an unknown type needs no second lookup; without a status
    // the entry counts as not a directory.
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
  auto box = sandbox();
  // Here the parent must exist already, and an existing item of this name gives EEXIST, even if it
  // is a folder. With intermediate directories an existing folder is a success.
  if (!withIntermediateDirectories) {
    auto item = locate(box, *path, FinalLink::keep);
    GW_TRY(item);
    if (posix::mkdirat(item->directory, nameOf(*item), 0777) != 0) return fail(PlatformError::fromErrno(errno, *path));
    return ok();
  }
  // Each missing folder of the chain in turn, from the first that exists.
  std::string target = withoutTrailingSlash(*path);
  // Ordered from the target up to its topmost folder: "/a/b/c" gives "/a/b/c", "/a/b", "/a". The
  // root itself is left out.
  std::vector<std::string> chain{target};
  for (std::string at = target;;) {
    auto slash = at.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    at.resize(slash);
    chain.push_back(at);
  }
  // If none of them exists, the index stays at chain.size() and the loop that creates folders
  // covers the whole chain.
  std::size_t first = chain.size();  // the index of the deepest folder that exists
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // Links are followed, so a link to a folder in the middle of the path counts as an existing
    // folder.
    auto item = locate(box, chain[i], FinalLink::follow);
    if (!item.ok()) {
      if (item.error().code == ENOENT) continue;
      return fail(PlatformError::fromErrno(static_cast<int>(item.error().code), *path));
    }
    struct stat status {};
    if (posix::fstatat(item->directory, nameOf(*item), &status, statNoFollow(*item, FinalLink::follow)) != 0) {
      if (errno == ENOENT) continue;
      return fail(PlatformError::fromErrno(errno, *path));
    }
    // Index 0 is the target itself, whose name is taken by something else; any other index is a
    // parent that cannot hold folders.
    if (!S_ISDIR(status.st_mode)) return fail(PlatformError::fromErrno(i == 0 ? EEXIST : ENOTDIR, *path));
    first = i;
    break;
  }
  // Runs from the folder just below the existing one down to the target at index 0. The test comes
  // before the decrement, so the unsigned index does not wrap. With first = 2 it makes chain[1],
  // then chain[0]; with first = 0 the target exists and nothing is done.
  for (std::size_t i = first; i-- > 0;) {
    // Located only now, because its parent may have been made in the previous round and could not
    // be resolved before that.
    auto item = locate(box, chain[i], FinalLink::keep);
    if (!item.ok()) return fail(PlatformError::fromErrno(static_cast<int>(item.error().code), *path));
    // EEXIST is accepted, as another process may have made the same folder since the check above.
    if (posix::mkdirat(item->directory, nameOf(*item), 0777) != 0 && errno != EEXIST)
      return fail(PlatformError::fromErrno(errno, *path));
  }
  return ok();
}

Status<> FileManager::removeItem(const URL& url) const {
  auto path = posix::filePath(url);
  GW_TRY(path);
  auto box = sandbox();
  // A final link is kept, so the link is removed and its target stays.
  auto item = locate(box, *path, FinalLink::keep);
  GW_TRY(item);
  struct stat status {};
  if (posix::fstatat(item->directory, nameOf(*item), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(PlatformError::fromErrno(errno, *path));
  // isBaseFolder is false without a container, so `box` is not null inside this branch.
  if (S_ISDIR(status.st_mode) && isBaseFolder(box, *item)) {
    // The folder stays; what it held goes.
    int error = removeContents(item->directory, nameOf(*item));
    (void)box->restoreFolders();
    // The folders are restored even when the removal stopped halfway, and the removal's error is
    // the one reported.
    if (error != 0) return fail(PlatformError::fromErrno(error, *path));
    return ok();
  }
  if (int error = removeTree(item->directory, nameOf(*item)); error != 0)
    return fail(PlatformError::fromErrno(error, *path));
  return ok();
}

namespace {

// The two ends of a move or a copy, checked as both need them: the source
// must exist; a destination that exists may be replaced only when the caller
// asks for it, and never when it is a directory.
struct TransferEnds {
  std::string source, destination;  // as given, for messages
  Located from, to;
  bool sourceIsDirectory = false;
  bool sourceIsBaseFolder = false;
  bool replace = false;
};

Result<TransferEnds> transferEnds(const std::shared_ptr<Sandbox>& box, const URL& fromURL, const URL& toURL,
                                  ExistingDestination existing) {
  auto source = posix::filePath(fromURL);
  GW_TRY(source);
  auto destination = posix::filePath(toURL);
  GW_TRY(destination);
  auto from = locate(box, *source, FinalLink::keep);
  GW_TRY(from);
  auto to = locate(box, *destination, FinalLink::keep);
  GW_TRY(to);
  // The values follow the order of the fields in TransferEnds; the three flags start as false and
  // are set below.
  TransferEnds ends{*source, *destination, std::move(from).value(), std::move(to).value()};
  struct stat status {};
  if (posix::fstatat(ends.from.directory, nameOf(ends.from), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(PlatformError::fromErrno(errno, ends.source));
  ends.sourceIsDirectory = S_ISDIR(status.st_mode);
  // True only with a container, so callers may use `box` without a null check when this flag is
  // set.
  ends.sourceIsBaseFolder = ends.sourceIsDirectory && isBaseFolder(box, ends.from);
  if (posix::fstatat(ends.to.directory, nameOf(ends.to), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    // A directory at the destination is refused even when replacing is allowed, so a transfer does
    // not discard a folder's contents. This also refuses moving or copying a folder onto itself.
    if (existing == ExistingDestination::fail || S_ISDIR(status.st_mode))
      return fail(PlatformError::fromErrno(EEXIST, ends.destination));
    ends.replace = true;
  } else if (errno != ENOENT) {
    // ENOENT means the name is free. After any other error it is unknown what is there, so the
    // transfer stops before changing anything.
    return fail(PlatformError::fromErrno(errno, ends.destination));
  }
  return ends;
}

// Copies the source under a partial name beside the destination and puts it
// in place in one step once it is complete; nothing is left behind when any
// step fails.
Status<> copyIntoPlace(const TransferEnds& ends) {
  Located partial = partialSibling(ends.to);
  // The result of the cleanup is ignored so that the first error is the one reported, against the
  // source or the destination according to where the copy failed.
  if (auto failed = copyTree(ends.from.directory, nameOf(ends.from), partial.directory, nameOf(partial))) {
    (void)removeTree(partial.directory, nameOf(partial));
    return fail(PlatformError::fromErrno(failed->error, failed->atSource ? ends.source : ends.destination));
  }
  // The kind of the source is also that of the partial item. A folder replacing a file therefore
  // takes the exchange in replaceItem, which leaves the old file under the partial name and
  // removes it there.
  int error = ends.replace ? replaceItem(partial, ends.to, ends.sourceIsDirectory) : renameNoReplace(partial, ends.to);
  if (error != 0) {
    (void)removeTree(partial.directory, nameOf(partial));
    return fail(PlatformError::fromErrno(error, ends.destination));
  }
  return ok();
}

}  // namespace

Status<> FileManager::moveItem(const URL& from, const URL& to, ExistingDestination existing) const {
  auto box = sandbox();
  auto ends = transferEnds(box, from, to, existing);
  GW_TRY(ends);
  // Within one file system a move is only a rename: no content is copied, whatever the size of the
  // tree.
  int error = ends->replace ? replaceItem(ends->from, ends->to, ends->sourceIsDirectory)
                            : renameNoReplace(ends->from, ends->to);
  if (error == EXDEV) {
    // Across file systems: copy into place, then remove the source.
    GW_TRY(copyIntoPlace(*ends));
    // The source goes only after the complete copy is in place. If its removal fails, the copy
    // stays at the destination and the error names the source.
    error = removeTree(ends->from.directory, nameOf(ends->from));
    // Done before the error is looked at, since a removal that failed partway may already have
    // taken base folders with it.
    if (ends->sourceIsBaseFolder) (void)box->restoreFolders();
    if (error != 0) return fail(PlatformError::fromErrno(error, ends->source));
    return ok();
  }
  if (error != 0) return fail(PlatformError::fromErrno(error, ends->destination));
  // A base folder moved away is made afresh at once.
  if (ends->sourceIsBaseFolder) (void)box->restoreFolders();
  return ok();
}

Status<> FileManager::copyItem(const URL& from, const URL& to, ExistingDestination existing) const {
  auto ends = transferEnds(sandbox(), from, to, existing);
  GW_TRY(ends);
  if (ends->sourceIsDirectory) {
    // A directory must not be copied into itself.
    std::string source = withoutTrailingSlash(ends->source), destination = withoutTrailingSlash(ends->destination);
    // The slash at the end makes the match stop at a whole name: source "/a/b" refuses "/a/b/c"
    // but allows "/a/bc". The root is a case of its own, because adding a slash would give "//",
    // which does not match paths such as "/a".
    std::string prefix = source == "/" ? "/" : source + "/";
    if (destination.compare(0, prefix.size(), prefix) == 0)
      return fail(PlatformError::fromErrno(EINVAL, ends->destination));
  }
  // Unlike a move, a copy leaves the source alone, so base folders need no restoring here.
  return copyIntoPlace(*ends);
}

Result<FileHandle> FileManager::fileHandleForReading(const URL& url) const {
  auto path = posix::filePath(url);
  GW_TRY(path);
  auto item = locate(sandbox(), *path, FinalLink::follow);
  GW_TRY(item);
  int fd = posix::openat(item->directory, nameOf(*item), O_RDONLY | O_CLOEXEC | noFollow(*item, FinalLink::follow));
  if (fd < 0) return fail(PlatformError::fromErrno(errno, *path));
  // The handle takes over the descriptor and closes it; the path goes along for its error
  // messages.
  return FileHandle(fd, *path);
}

Result<FileHandle> FileManager::fileHandleForWriting(const URL& url) const {
  auto path = posix::filePath(url);
  GW_TRY(path);
  auto item = locate(sandbox(), *path, FinalLink::follow);
  GW_TRY(item);
  // Neither creates nor truncates: a missing file gives ENOENT, and writing starts at offset 0
  // over the old content. Old bytes beyond the newly written ones remain.
  int fd = posix::openat(item->directory, nameOf(*item), O_WRONLY | O_CLOEXEC | noFollow(*item, FinalLink::follow));
  if (fd < 0) return fail(PlatformError::fromErrno(errno, *path));
  return FileHandle(fd, *path);
}

Status<> FileManager::writeContents(ByteView data, const URL& url, ExistingDestination existingFile) const {
  auto path = posix::filePath(url);
  GW_TRY(path);
  // A link inside the container is followed: the file it names is replaced.
  auto item = locate(sandbox(), *path, FinalLink::follow);
  GW_TRY(item);
  if (!item->beneath && item->directory == AT_FDCWD) {
    // Outside a container the final link is followed by the path itself.
    std::error_code ec;
    auto target = fs::weakly_canonical(item->name, ec);
    // Only a link is exchanged for its target; any other path keeps the spelling it was given.
    // Without this the rename at the end would replace the link instead of the file it names.
    if (!ec && fs::is_symlink(fs::symlink_status(item->name, ec))) item->name = target.string();
  }
  struct stat existing {};
  bool exists = posix::fstatat(item->directory, nameOf(*item), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  // errno still belongs to the fstatat above and is looked at only when that call failed.
  if (!exists && errno != ENOENT) return fail(PlatformError::fromErrno(errno, *path));
  if (exists && S_ISDIR(existing.st_mode)) return fail(PlatformError::fromErrno(EISDIR, *path));
  if (exists && existingFile == ExistingDestination::fail) return fail(PlatformError::fromErrno(EEXIST, *path));
  Located partial = partialSibling(*item);
  // The new content is written in the destination's folder, so the rename needs no copying between
  // file systems. Until that rename the old file is untouched.
  int fd = posix::openat(partial.directory, nameOf(partial), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(PlatformError::fromErrno(errno, *path));
  // Takes the errno value as an argument, so it is read before the unlink can change it. The
  // descriptor must already be closed by the caller.
  auto discard = [&](int error) {
    (void)::unlinkat(partial.directory, nameOf(partial), 0);
    return fail(PlatformError::fromErrno(error, *path));
  };
  // The new content keeps the permissions of the file it replaces.
  if (exists && (existing.st_mode & 07777) != (0666 & ~currentUmask()) &&
      posix::fchmod(fd, existing.st_mode & 07777) != 0) {
    // Saved because close may set errno itself.
    int error = errno;
    ::close(fd);
    return discard(error);
  }
  auto written = posix::writeAll(fd, data.data(), data.size(), *path);
  if (!written.ok()) {
    ::close(fd);
    return discard(static_cast<int>(written.error().code));
  }
  // Closed before the rename, so that a delayed write error is noticed while the old file is still
  // in place. The descriptor is not closed again after a failure.
  if (::close(fd) != 0) return discard(errno);
  // With ExistingDestination::fail, a file that appeared since the check above is not replaced
  // either; the rename reports it. Otherwise flags of 0 replace the old file in one step, and a
  // reader opening the name gets either the old or the new content.
  unsigned flags = existingFile == ExistingDestination::fail ? RENAME_NOREPLACE : 0;
  if (posix::renameat2(partial.directory, nameOf(partial), item->directory, nameOf(*item), flags) != 0)
    return discard(errno);
  return ok();
}

namespace {

// Opens the item for its extended attributes (links followed).
Result<posix::Fd> openForAttributes(const std::shared_ptr<Sandbox>& box, const std::string& path) {
  auto item = locate(box, path, FinalLink::follow);
  GW_TRY(item);
  // A read-only descriptor is enough for changing attributes as well, since the permissions of the
  // item decide that and not the open mode. It also opens folders, which opening for writing would
  // refuse with EISDIR.
  int fd = posix::openat(item->directory, nameOf(*item), O_RDONLY | O_CLOEXEC | noFollow(*item, FinalLink::follow));
  if (fd < 0) return fail(PlatformError::fromErrno(errno, path));
  return posix::Fd(fd);
}

}  // namespace

Status<> FileManager::setExcludedFromBackup(const URL& url, bool excluded) const {
  auto path = posix::filePath(url);
  GW_TRY(path);
  auto fd = openForAttributes(sandbox(), *path);
  GW_TRY(fd);
  if (excluded) {
    // With flags of 0 the attribute is created or overwritten, so excluding an item twice
    // succeeds.
    if (posix::fsetxattr(fd->get(), excludedFromBackupAttribute, "1", 1, 0) != 0)
      return fail(PlatformError::fromErrno(errno, *path));
    return ok();
  }
  // ENODATA means that the attribute was not there, which is the state asked for.
  if (posix::fremovexattr(fd->get(), excludedFromBackupAttribute) != 0 && errno != ENODATA)
    return fail(PlatformError::fromErrno(errno, *path));
  return ok();
}

Result<bool> FileManager::isExcludedFromBackup(const URL& url) const {
  auto path = posix::filePath(url);
  GW_TRY(path);
  auto fd = openForAttributes(sandbox(), *path);
  GW_TRY(fd);
  char value[8];
  ssize_t size = posix::fgetxattr(fd->get(), excludedFromBackupAttribute, value, sizeof value);
  if (size < 0) {
    // An item without the attribute is not excluded; other failures are reported, so that false is
    // not mistaken for an answer.
    if (errno == ENODATA) return false;
    return fail(PlatformError::fromErrno(errno, *path));
  }
  // Only the single byte that setExcludedFromBackup writes counts: "0" or "10" reads as false. A
  // value longer than the 8-byte buffer makes the call above fail with ERANGE and is returned as
  // an error.
  return size == 1 && value[0] == '1';
}

// No access is tracked here: starting reports false for any URL, and stopping does nothing, so the
// two need not be balanced.
bool FileManager::startAccessingSecurityScopedResource(const URL&) const { return false; }
void FileManager::stopAccessingSecurityScopedResource(const URL&) const {}

}  // namespace platform
