// Sandbox: the application's container on disk (gangway-host --data-dir).
//
//   DIR/Documents/          documents
//   DIR/Library/            library (application support)
//   DIR/Library/Caches/     caches
//   DIR/Library/NoCloud/    excluded from backup; made on demand, never by a lookup
//   DIR/tmp/                temporary files
//
// The base folders (all but NoCloud) always exist once prepared: the file
// manager recreates them at once when an operation has removed or moved one
// (restoreFolders).
//
// Work the host does under a name of its own (a copy before it takes its
// place, a download before it is moved) is named partialFileName(); such
// items are left only by a host that was killed, and prepare() removes them.
//
// The host configures it once before launch; afterwards any thread may read it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace platform {

class PathGuard;

class Sandbox {
 public:
  explicit Sandbox(std::string root);

  // Creates the folders that must exist at start (all but NoCloud), removes
  // what killed hosts left (isPartialFileName, anywhere inside, links never
  // followed) and opens the guard.
  Status<> prepare() const;
  // Creates the base folders that are missing.
  Status<> restoreFolders() const;

  const std::string& root() const { return root_; }
  std::string documents() const { return root_ + "/Documents"; }
  std::string library() const { return root_ + "/Library"; }
  std::string caches() const { return root_ + "/Library/Caches"; }
  std::string noCloud() const { return root_ + "/Library/NoCloud"; }
  std::string temporary() const { return root_ + "/tmp"; }

  // The guard of this container, opened the first time it is asked for;
  // null while the root cannot be opened.
  std::shared_ptr<const PathGuard> guard() const;

  // A fresh name for a host's own unfinished item: ".gangway-partial-"
  // followed by 16 random hexadecimal digits.
  static std::string partialFileName();
  // Whether `name` has exactly that form.
  static bool isPartialFileName(std::string_view name);

  static std::shared_ptr<Sandbox> current();
  static void setCurrent(std::shared_ptr<Sandbox> sandbox);

  // The user's data directory: $XDG_DATA_HOME, else ~/.local/share.
  static std::string userDataDirectory();

 private:
  std::string root_;
  mutable std::mutex guardMutex_;
  mutable std::shared_ptr<const PathGuard> guard_;
};

}  // namespace platform
