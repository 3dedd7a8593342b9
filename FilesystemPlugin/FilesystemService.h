// FilesystemService: the file service of the Filesystem plugin: one object
// that is both a TAVFILEDirectoryManager and a TAVFILEFileManager (the
// library's TAVFILEManager, or a stand-in), reached through either role.
//
// A shared handle; copies refer to the same object. The service's
// operations are synchronous and may be called from any thread.
#pragma once

#include <concepts>
#include <memory>

#include "TAVFilesystemLib/TAVFILEDirectoryManager.h"
#include "TAVFilesystemLib/TAVFILEFileManager.h"

class FilesystemService {
 public:
  template <class Service>
    requires std::derived_from<Service, TAVFILEDirectoryManager> && std::derived_from<Service, TAVFILEFileManager>
  explicit FilesystemService(std::shared_ptr<Service> service) : directories_(service), files_(std::move(service)) {}

  const TAVFILEDirectoryManager& directories() const { return *directories_; }
  const TAVFILEFileManager& files() const { return *files_; }

 private:
  std::shared_ptr<const TAVFILEDirectoryManager> directories_;
  std::shared_ptr<const TAVFILEFileManager> files_;
};
