/*
 * Keeps an app's container usable: it creates the standard folders, removes partial items left
 * behind and opens the path guard. prepare() does these in that order. The sweep recognises
 * leftovers by name alone, in the exact form partialFileName() produces, so it would also remove a
 * partial item still being written; prepare() therefore belongs before such work. The current
 * sandbox is shared by the whole process behind its own mutex.
 */
#include "platform/Sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

#include "platform/PathGuard.h"

namespace platform {
namespace {
std::mutex sandboxMutex;
std::shared_ptr<Sandbox> currentSandbox;

constexpr std::string_view partialPrefix = ".gangway-partial-";
// Sixteen hexadecimal digits hold one 64-bit value, four bits each.
constexpr std::size_t partialDigits = 16;
// sweep() keeps a folder open while it visits the ones below, so this also limits how many
// descriptors its recursion holds.
constexpr int sweepDepth = 64;  // folders deeper than this are not looked into

// Removes the item `name` in `directory`, a folder with everything in it.
void removeTree(int directory, const char* name) {
  // Without AT_REMOVEDIR this removes files and links but fails on a folder, which is then emptied
  // below. A link is removed itself, not its target.
  if (::unlinkat(directory, name, 0) == 0) return;
  int fd = ::openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (DIR* dir = ::fdopendir(fd)) {
    // The listing is finished before anything is removed, so readdir does not run over a folder
    // that is changing.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view entryName = entry->d_name;
      if (entryName != "." && entryName != "..") names.emplace_back(entryName);
    }
    for (const auto& child : names) removeTree(::dirfd(dir), child.c_str());
    ::closedir(dir);
  } else {
    ::close(fd);
  }
  ::unlinkat(directory, name, AT_REMOVEDIR);
}

// Removes the partial items in the folder `fd` (owned) and below it, never
// following links.
void sweep(int fd, int depth) {
  DIR* dir = ::fdopendir(fd);
  // On success the DIR owns the descriptor and closedir closes it; on failure it is still ours to
  // close.
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> partial, folders;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (Sandbox::isPartialFileName(name)) {
      // A partial folder is removed whole later, so it is not queued for a visit.
      partial.emplace_back(name);
      continue;
    }
    bool isDirectory = entry->d_type == DT_DIR;
    // Some file systems do not report the type in the directory entry, so it is asked for without
    // following a link.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      isDirectory = ::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(status.st_mode);
    }
    if (isDirectory) folders.emplace_back(name);
  }
  for (const auto& name : partial) removeTree(::dirfd(dir), name.c_str());
  if (depth < sweepDepth) {
    for (const auto& name : folders) {
      int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) sweep(child, depth + 1);
    }
  }
  ::closedir(dir);
}

}  // namespace

// Trailing slashes go, but a lone "/" stays: "/data//" becomes "/data".
Sandbox::Sandbox(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

// Folders that already exist count as success, so this can be called again at any time to bring
// back missing ones.
Status<> Sandbox::restoreFolders() const {
  for (const auto& folder : {documents(), library(), caches(), temporary()}) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(PlatformError::fromErrno(ec.value(), folder));
  }
  return ok();
}

Status<> Sandbox::prepare() const {
  GW_TRY(restoreFolders());
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // sweep() takes over the descriptor. If the root cannot be opened, only the sweep is skipped.
  if (fd >= 0) sweep(fd, 0);
  // The guard opens now, so that a kernel that cannot resolve beneath the
  // container is reported at start.
  (void)guard();
  return ok();
}

// Opens the guard on first use and keeps it. A failed opening is not remembered: the caller gets
// null and the next call tries again.
std::shared_ptr<const PathGuard> Sandbox::guard() const {
  std::lock_guard lock(guardMutex_);
  if (!guard_) {
    auto opened = PathGuard::open(root_);
    if (opened.ok()) guard_ = std::move(opened).value();
  }
  return guard_;
}

std::string Sandbox::partialFileName() {
  // One generator for each thread, so no lock is needed.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string name(partialPrefix);
  std::uint64_t value = generator();
  // The lowest four bits come first, so 0x1f yields "f1" followed by fourteen zeros.
  for (std::size_t i = 0; i < partialDigits; ++i) name += digits[(value >> (4 * i)) & 0xF];
  return name;
}

bool Sandbox::isPartialFileName(std::string_view name) {
  if (name.size() != partialPrefix.size() + partialDigits || name.compare(0, partialPrefix.size(), partialPrefix) != 0)
    return false;
  for (char c : name.substr(partialPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The caller gets shared ownership, so its sandbox stays alive even if setCurrent() replaces it
// meanwhile.
std::shared_ptr<Sandbox> Sandbox::current() {
  std::lock_guard lock(sandboxMutex);
  return currentSandbox;
}

void Sandbox::setCurrent(std::shared_ptr<Sandbox> sandbox) {
  std::lock_guard lock(sandboxMutex);
  currentSandbox = std::move(sandbox);
}

std::string Sandbox::userDataDirectory() {
  // A relative value is ignored. With HOME set to "/home/me" the result is then
  // "/home/me/.local/share"; an unset or empty HOME leads to "/tmp/.local/share".
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share";
}

}  // namespace platform
