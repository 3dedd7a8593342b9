// Sandbox: the application's container on disk (gangway-host --data-dir).
//
//   DIR/Documents/          documents
//   DIR/Library/            library (application support)
//   DIR/Library/Caches/     caches
//   DIR/Library/NoCloud/    excluded from backup; made on demand, never by a lookup
//   DIR/tmp/                temporary files
//
// The host configures it once before launch; afterwards any thread may read it.
#pragma once

#include <memory>
#include <string>

#include "platform/Result.h"

namespace platform {

class Sandbox {
 public:
  explicit Sandbox(std::string root);

  // Creates the folders that must exist at start (all but NoCloud).
  Status<> prepare() const;

  const std::string& root() const { return root_; }
  std::string documents() const { return root_ + "/Documents"; }
  std::string library() const { return root_ + "/Library"; }
  std::string caches() const { return root_ + "/Library/Caches"; }
  std::string noCloud() const { return root_ + "/Library/NoCloud"; }
  std::string temporary() const { return root_ + "/tmp"; }

  static std::shared_ptr<Sandbox> current();
  static void setCurrent(std::shared_ptr<Sandbox> sandbox);

  // The user's data directory: $XDG_DATA_HOME, else ~/.local/share.
  static std::string userDataDirectory();

 private:
  std::string root_;
};

}  // namespace platform
