// Resolution of a path beneath a directory descriptor, for the file bodies.
//
// resolveBeneath walks `relative` from the directory `root` and answers the
// directory that holds the item (a descriptor, owned) and the item's name in
// it, so that the operation that follows can work with *at calls on them.
// The walk never leaves `root`: ".." above it, and links whose target lies
// outside it, fail with EXDEV. A link inside is followed: a relative target
// from the link's folder, an absolute one when it starts with one of the
// root's absolute forms (`rootForms`). With FinalLink::follow a link in the
// last place is followed too, so the name answered is never a link at the
// time of the walk; operations open it with O_NOFOLLOW, so a link put there
// afterwards fails them (ELOOP) instead of leading elsewhere.
//
// The whole path is first handed to openat2(RESOLVE_BENEATH |
// RESOLVE_NO_MAGICLINKS), one system call; only a path the kernel refuses
// that way (an absolute link that stays inside, or a real escape) is walked
// component by component. Pure function of the file system; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/PlatformError.h"
#include "platform/Result.h"

namespace platform::posix {

// An open descriptor, closed when it goes; AT_FDCWD and -1 are never closed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Where an item is: its folder and its name there. An empty name stands for
// the folder itself (only for the root).
struct Located {
  Fd owned;             // the folder's descriptor when the walk opened one
  int directory = -1;   // the folder: owned.get(), the root's descriptor, or AT_FDCWD
  std::string name;     // no "/" when beneath; the whole path with AT_FDCWD
  bool beneath = false; // resolved beneath a root (the item is never a link to follow)
};

enum class FinalLink { follow, keep };

// Resolves `relative` ("" for the root itself) beneath `root`. Failures are
// errno values (EXDEV for an escape, ELOOP after 40 links, ENOENT, ENOTDIR,
// or whatever a step met).
Result<Located, int> resolveBeneath(int root, std::string_view relative, FinalLink finalLink,
                                    const std::vector<std::string>& rootForms);

// Whether openat2 is there; false (and resolveBeneath walks every path
// itself) when the kernel answers ENOSYS.
bool kernelResolvesBeneath();

}  // namespace platform::posix
