// TAVFILEDirectoryManager: creating, removing and listing directories.
//
// Synchronous; runs on the calling thread. Failures are the library's error
// kinds, or the platform's error unchanged.
#pragma once

#include <utility>
#include <vector>

#include "TAVFilesystemLib/TAVFILEFailure.h"
#include "TAVFilesystemLib/TAVFILEItemAttributeModel.h"
#include "platform/URL.h"

class TAVFILEDirectoryManager {
 public:
  virtual ~TAVFILEDirectoryManager() = default;

  // missingParentFolder (parent missing, not recursive), alreadyExists (any
  // item there), then the platform's creation.
  virtual TAVFILEStatus createDirectory(const platform::URL& url, bool recursive) const = 0;
  // fileNotFound, notEmpty (not recursive and at least one entry), then the
  // platform's removal (with everything inside).
  virtual TAVFILEStatus removeDirectory(const platform::URL& url, bool recursive) const = 0;
  // fileNotFound, then one URL per entry, hidden entries included.
  virtual TAVFILEResult<std::vector<platform::URL>> listDirectory(const platform::URL& url) const = 0;
  // listDirectory's entries, each with the attributes getItemAttributes
  // gives for it (the first entry that fails there fails the listing, with
  // the same error), read with one status query per entry.
  virtual TAVFILEResult<std::vector<std::pair<platform::URL, TAVFILEItemAttributeModel>>> listDirectoryWithAttributes(
      const platform::URL& url) const = 0;
};
