/*
 * Finds where a path lies relative to a root folder and refuses paths that leave it, in two ways.
 * resolveBeneath() works on descriptors: the kernel opens the parent folder beneath the root in
 * one call, and walk() goes component by component when the kernel cannot settle it. The result is
 * a folder descriptor plus a last name, to be used together. PathGuard holds the root's descriptor
 * and its given and canonical spellings, and its escape functions compare resolved path strings
 * instead. The fault counters at the top let a chosen operation of the current thread fail.
 */
#include "platform/PathGuard.h"

#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <deque>

#include "platform/linux/BeneathPath.h"
#include "platform/linux/PosixCalls.h"

namespace platform {
namespace posix {
namespace {

// Both counters belong to one thread, so arming a fault here leaves the operations of other
// threads alone.
thread_local std::uint64_t operationCount = 0;
thread_local std::uint64_t failingOperation = 0;

constexpr int maximumLinks = 40;  // as the kernel allows

// Splits the path and puts its parts before what is still pending, in order. Empty parts and "."
// are dropped while ".." is kept: "/a//./b/.." adds "a", "b", "..".
void pushComponentsFront(std::deque<std::string>& pending, std::string_view path) {
  std::vector<std::string> components;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view component = path.substr(at, slash - at);
    if (!component.empty() && component != ".") components.emplace_back(component);
    at = slash + 1;
  }
  pending.insert(pending.begin(), components.begin(), components.end());
}

bool isPlainName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// The target of the link `name` in `directory`; errno value on failure.
Result<std::string, int> linkTarget(int directory, const char* name) {
  std::string target(PATH_MAX, '\0');
  ssize_t length = posix::readlinkat(directory, name, target.data(), target.size());
  if (length < 0) return fail(errno);
  // An empty target becomes an error, so walk() can look at the first character without checking.
  if (length == 0) return fail(ENOENT);
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// The rest of an absolute link target below the root, when it starts with
// one of the root's forms.
std::optional<std::string_view> belowRoot(std::string_view target, const std::vector<std::string>& rootForms) {
  for (const auto& form : rootForms) {
    // The character after the form must be a slash, or the form "/" itself: with "/srv/box",
    // "/srv/box/a" gives "/a", but "/srv/boxes" does not match.
    if (target.compare(0, form.size(), form) != 0) continue;
    if (target.size() == form.size()) return std::string_view();
    if (target[form.size()] == '/' || form == "/") return target.substr(form.size());
  }
  return std::nullopt;
}

// The walk one component at a time (see resolveBeneath).
Result<Located, int> walk(int root, std::deque<std::string> pending, FinalLink finalLink,
                          const std::vector<std::string>& rootForms) {
  struct Level {
    Fd fd;
    std::string name;
  };
  std::vector<Level> levels;  // below the root; empty at the root
  // The descriptor of the folder reached so far. The root's is only borrowed; those in levels are
  // closed when popped.
  auto top = [&] { return levels.empty() ? root : levels.back().fd.get(); };
  int links = 0;
  std::string leaf;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      // A ".." is answered by dropping a level, not by asking the file system, so at the root it
      // can only be an escape.
      if (levels.empty()) return fail(EXDEV);
      levels.pop_back();
      continue;
    }
    bool last = pending.empty();
    struct stat status {};
    if (posix::fstatat(top(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      // A missing last name is still a location, which a caller can use to create the entry. A
      // missing folder on the way is an error.
      if (last && errno == ENOENT) {
        leaf = std::move(name);
        break;
      }
      return fail(errno);
    }
    if (S_ISLNK(status.st_mode) && (!last || finalLink == FinalLink::follow)) {
      // Counted before the link is read, so a name that keeps changing between link and non-link
      // also ends with ELOOP.
      if (++links > maximumLinks) return fail(ELOOP);
      auto target = linkTarget(top(), name.c_str());
      if (!target.ok()) {
        // No longer a link (swapped meanwhile): look at it again.
        if (target.error() != EINVAL) return fail(target.error());
        pending.push_front(std::move(name));
        continue;
      }
      if ((*target)[0] == '/') {
        auto rest = belowRoot(*target, rootForms);
        if (!rest) return fail(EXDEV);
        // An absolute target starts again from the root. A relative one continues from the folder
        // that holds the link, so levels stays as it is.
        levels.clear();
        pushComponentsFront(pending, *rest);
      } else {
        pushComponentsFront(pending, *target);
      }
      continue;
    }
    if (last) {
      leaf = std::move(name);
      break;
    }
    if (!S_ISDIR(status.st_mode)) return fail(ENOTDIR);
    // O_NOFOLLOW refuses a link put in place since the fstatat() above, which would otherwise lead
    // out of the root unseen.
    int fd = posix::openat(top(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if ((errno == ELOOP || errno == ENOTDIR) && ++links <= maximumLinks) {
        pending.push_front(std::move(name));  // swapped meanwhile: look again
        continue;
      }
      return fail(errno);
    }
    levels.push_back(Level{Fd(fd), std::move(name)});
  }
  Located located;
  located.beneath = true;
  if (!leaf.empty()) {
    if (!levels.empty()) located.owned = std::move(levels.back().fd);
    // Read from located.owned because the descriptor has just moved there; the levels close when
    // walk() returns.
    located.directory = levels.empty() ? root : located.owned.get();
    located.name = std::move(leaf);
    return located;
  }
  // The path ended at a folder reached by "..": name it in its parent.
  if (levels.empty()) {
    located.directory = root;
    return located;
  }
  // For "a/b/..", levels ends as just "a": the name becomes "a" and the folder becomes its parent,
  // here the root.
  located.name = std::move(levels.back().name);
  levels.pop_back();
  if (!levels.empty()) located.owned = std::move(levels.back().fd);
  located.directory = levels.empty() ? root : located.owned.get();
  return located;
}

}  // namespace

bool injectedFault() {
  // Counts even when nothing is armed, so a run can first be measured with operationsCounted() and
  // then repeated with each number. Only the operation that hits the number fails; later ones go
  // on.
  ++operationCount;
  if (failingOperation != 0 && operationCount == failingOperation) {
    errno = EIO;
    return true;
  }
  return false;
}

// The n-th operation from now on this thread fails; 0 disarms.
void armFault(std::uint64_t n) {
  operationCount = 0;
  failingOperation = n;
}

std::uint64_t operationsCounted() { return operationCount; }

// Saves the thread's counters and starts afresh; the destructor puts them back, so scopes can nest
// and the outer count leaves out what ran inside.
FaultScope::FaultScope(std::uint64_t n) : savedCount_(operationCount), savedFailing_(failingOperation) {
  operationCount = 0;
  failingOperation = n;
}

FaultScope::~FaultScope() {
  operationCount = savedCount_;
  failingOperation = savedFailing_;
}

// Reads the thread's live counter, so it has to be asked on the same thread while this scope is
// the innermost one.
std::uint64_t FaultScope::counted() const { return operationCount; }

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

bool kernelResolvesBeneath() {
  static const bool available = [] {
    struct open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd >= 0) ::close(static_cast<int>(fd));
    // Only ENOSYS means the call does not exist; another failure still proves that the kernel
    // knows it.
    return !(fd < 0 && errno == ENOSYS);
  }();
  return available;
}

Result<Located, int> resolveBeneath(int root, std::string_view relative, FinalLink finalLink,
                                    const std::vector<std::string>& rootForms) {
  std::deque<std::string> pending;
  pushComponentsFront(pending, relative);
  // An empty path, "." or "/" is the root itself, given with an empty name.
  if (pending.empty()) {
    Located located;
    located.directory = root;
    located.beneath = true;
    return located;
  }
  // The common case in one system call: the folder beneath the root by the
  // kernel, then the last name looked at here.
  if (kernelResolvesBeneath() && isPlainName(pending.back())) {
    Located located;
    located.beneath = true;
    located.directory = root;
    bool reached = true;
    if (pending.size() > 1) {
      std::string folder;
      // For "a/b/c" the kernel opens "a/b" and "c" is left as the name.
      for (std::size_t i = 0; i + 1 < pending.size(); ++i) folder += (i ? "/" : "") + pending[i];
      struct open_how how {};
      how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
      int fd = posix::openat2(root, folder.c_str(), how);
      if (fd >= 0) {
        located.owned = Fd(fd);
        located.directory = fd;
      } else if (errno == EXDEV || errno == ENOSYS || errno == EAGAIN) {
        // An absolute link on the way, or an escape: walked below. EAGAIN is
        // the kernel asking for a retry because a rename anywhere on the
        // system raced a ".." of the lookup; the walk is that retry.
        reached = false;
      } else {
        return fail(errno);
      }
    }
    if (reached) {
      located.name = pending.back();
      // With keep, the last name is not examined at all: it may be a link, a file or missing.
      if (finalLink == FinalLink::keep) return located;
      struct stat status {};
      if (posix::fstatat(located.directory, located.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return fail(errno);
        return located;
      }
      if (!S_ISLNK(status.st_mode)) return located;
      // A link in the last place: walked below.
    }
  }
  return walk(root, std::move(pending), finalLink, rootForms);
}

}  // namespace posix

namespace {

std::atomic<bool> stringCheckForTesting{false};

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

PathGuard::PathGuard(std::string root, std::string canonicalRoot, int descriptor, Check check)
    : root_(std::move(root)), canonicalRoot_(std::move(canonicalRoot)), descriptor_(descriptor), check_(check) {}

PathGuard::~PathGuard() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Result<std::shared_ptr<const PathGuard>> PathGuard::open(const std::string& root) {
  std::string given = withoutTrailingSlash(root);
  int fd = ::open(given.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(PlatformError::fromErrno(errno, given));
  char resolved[PATH_MAX];
  // Both spellings are kept because paths and link targets may use either. If realpath() fails,
  // the given one serves for both.
  std::string canonical = ::realpath(given.c_str(), resolved) ? std::string(resolved) : given;
  Check check = Check::descriptors;
  if (!posix::kernelResolvesBeneath()) {
    check = Check::pathStrings;
    static std::once_flag said;
    std::call_once(said, [] {
      std::fprintf(stderr,
                   "gangway: this kernel has no openat2; container paths are checked as path strings only, "
                   "not resolved beneath the container\n");
    });
  }
  return std::shared_ptr<const PathGuard>(new PathGuard(given, canonical, fd, check));
}

PathGuard::Check PathGuard::check() const {
  return stringCheckForTesting.load(std::memory_order_relaxed) ? Check::pathStrings : check_;
}

void PathGuard::useStringCheckForTesting(bool useStringCheck) { stringCheckForTesting = useStringCheck; }

std::optional<std::string> PathGuard::relativePath(std::string_view path) const {
  // Compares text only. The rest may keep its leading slash and any "..", which resolveBeneath()
  // deals with.
  for (const std::string* form : {&root_, &canonicalRoot_}) {
    if (path.compare(0, form->size(), *form) != 0) continue;
    if (path.size() == form->size()) return std::string();
    if (path[form->size()] == '/' || *form == "/") return std::string(path.substr(form->size()));
  }
  return std::nullopt;
}

std::string PathGuard::canonicalBase(const URL& base) const {
  std::string key = withoutTrailingSlash(base.decodedPath());
  // The first answer for a base is kept for the guard's lifetime, so later calls skip resolving
  // its links. The lock also covers the resolving, so a base is resolved once.
  std::lock_guard lock(basesMutex_);
  auto found = canonicalBases_.find(key);
  if (found != canonicalBases_.end()) return found->second;
  std::string canonical = withoutTrailingSlash(base.resolvingSymlinksInPath().decodedPath());
  canonicalBases_.emplace(key, canonical);
  return canonical;
}

namespace {
std::optional<PathGuard::Escape> escapeBetween(const URL& url, std::string directory, PathGuard::BaseItself baseItself) {
  using BaseItself = PathGuard::BaseItself;
  std::string path = withoutTrailingSlash(url.resolvingSymlinksInPath().decodedPath());
  // The added slash keeps "/srv/box2" from counting as inside "/srv/box". The root already ends in
  // one.
  std::string prefix = directory == "/" ? "/" : directory + "/";
  bool inside = path == directory ? baseItself == BaseItself::inside
                                  : path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
  if (inside) return std::nullopt;
  return PathGuard::Escape{path, directory};
}
}  // namespace

std::optional<PathGuard::Escape> PathGuard::escapeFrom(const URL& url, const URL& base, BaseItself baseItself) const {
  return escapeBetween(url, canonicalBase(base), baseItself);
}

std::optional<PathGuard::Escape> PathGuard::escapeFromUnguarded(const URL& url, const URL& base,
                                                                 BaseItself baseItself) {
  // Uses no guard and no cache: the base is resolved again on each call.
  return escapeBetween(url, withoutTrailingSlash(base.resolvingSymlinksInPath().decodedPath()), baseItself);
}

}  // namespace platform
