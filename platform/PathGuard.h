// PathGuard: keeps every path of the application's container inside it.
//
// One guard per container root (a Sandbox makes its own, once). It opens the
// root once and keeps a descriptor of it and its canonical path, so that:
//
//  - escapeFrom() answers the containment question asked by path resolution,
//    by the download's destination and by a saved video's file path (which
//    is then opened through the file manager, beneath the root, and copied
//    from its descriptor): where a path leads once links are
//    followed, and whether that is outside a base folder. A base folder is
//    canonicalised the first time it is asked about, not on every call.
//  - the file manager's bodies resolve every path below the root through the
//    root's descriptor (platform/linux/BeneathPath.h), component by component
//    beneath it, and then work on descriptors: a link swapped between a check
//    and an operation cannot lead the operation outside. Links that stay
//    inside the container (relative, or absolute to the container) still
//    work; anything else fails as a cross-device link would.
//
// Where the kernel cannot resolve beneath a descriptor (no openat2), the
// guard falls back to comparing path strings and says so once on standard
// error. useStringCheckForTesting selects that fallback on purpose, so that
// a test can show what it lets through.
//
// Immutable after open(); any thread may use it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/Result.h"
#include "platform/URL.h"

namespace platform {

class PathGuard {
 public:
  // How operations keep to the container.
  enum class Check {
    descriptors,  // resolved beneath the root's descriptor; operations on descriptors
    pathStrings,  // the canonical path compared as a string before the operation
  };

  // Opens `root` (following links to it). Fails when it cannot be opened as
  // a directory.
  static Result<std::shared_ptr<const PathGuard>> open(const std::string& root);
  ~PathGuard();
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;

  const std::string& root() const { return root_; }                    // as given, no trailing "/"
  const std::string& canonicalRoot() const { return canonicalRoot_; }  // links resolved
  Check check() const;

  // The part of `path` below the root ("" for the root itself) when `path`
  // starts with the root as given or in canonical form; nullopt otherwise.
  // "." and ".." are left for resolution to apply.
  std::optional<std::string> relativePath(std::string_view path) const;

  // Where a path leads once links are followed (the existing part resolved,
  // the rest as written), when that is not inside `base`.
  struct Escape {
    std::string path;       // the path as resolved
    std::string directory;  // the base folder, canonical
  };
  enum class BaseItself { inside, outside };  // whether `base` itself counts as inside it
  std::optional<Escape> escapeFrom(const URL& url, const URL& base, BaseItself baseItself) const;
  // The same question where there is no container (and so no guard): the
  // base is canonicalised on every call.
  static std::optional<Escape> escapeFromUnguarded(const URL& url, const URL& base, BaseItself baseItself);

  // The canonical form of a base folder, computed once per folder.
  std::string canonicalBase(const URL& base) const;

  // The root's descriptor, for the platform's bodies.
  int descriptor() const { return descriptor_; }

  static void useStringCheckForTesting(bool useStringCheck);

 private:
  PathGuard(std::string root, std::string canonicalRoot, int descriptor, Check check);

  std::string root_, canonicalRoot_;
  int descriptor_;
  Check check_;
  mutable std::mutex basesMutex_;
  mutable std::unordered_map<std::string, std::string> canonicalBases_;
};

}  // namespace platform
