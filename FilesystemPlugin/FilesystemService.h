// FilesystemService: the file service of the Filesystem plugin: one object
// that is both a TAVFILEDirectoryManager and a TAVFILEFileManager (the
// library's TAVFILEManager, or a stand-in), reached through either role.
//
// A service may be confined to a folder (the application's sandbox): then
// raw paths (file URLs and absolute paths given without a directory) must
// also lead inside that folder, as directory-relative paths must lead inside
// their directory.
//
// A shared handle; copies refer to the same object. The service's
// operations are synchronous and may be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "TAVFilesystemLib/TAVFILEDirectoryManager.h"
#include "TAVFilesystemLib/TAVFILEFileManager.h"

class FilesystemService {
 public:
  template <class Service>
    requires std::derived_from<Service, TAVFILEDirectoryManager> && std::derived_from<Service, TAVFILEFileManager>
  explicit FilesystemService(std::shared_ptr<Service> service, std::optional<std::string> confinedTo = std::nullopt)
      : directories_(service), files_(std::move(service)), confinedTo_(std::move(confinedTo)) {}

  const TAVFILEDirectoryManager& directories() const { return *directories_; }
  const TAVFILEFileManager& files() const { return *files_; }
  // The absolute path of the folder raw paths must stay in, if any.
  const std::optional<std::string>& confinedTo() const { return confinedTo_; }

 private:
  std::shared_ptr<const TAVFILEDirectoryManager> directories_;
  std::shared_ptr<const TAVFILEFileManager> files_;
  std::optional<std::string> confinedTo_;
};
