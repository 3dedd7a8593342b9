// FilesystemLocationResolver: the path options of one call ("path" and
// "directory", or "from", "to", "directory" and "toDirectory") as file URLs,
// through the file service's path resolution. Made for one call; keeps no
// state of its own.
//
// Whether a path stays inside its directory (or, for a raw path, inside the
// application's container) is the library's check; its failure becomes
// invalidPath with the library's error as the reason.
#pragma once

#include "FilesystemPlugin/FilesystemError.h"
#include "FilesystemPlugin/FilesystemService.h"
#include "FilesystemPlugin/TAVFileMethod.h"
#include "platform/Result.h"
#include "platform/URL.h"

namespace bridge {
class BridgeCall;
}

class FilesystemLocationResolver {
 public:
  struct DualPaths {
    platform::URL source;
    platform::URL destination;
  };

  explicit FilesystemLocationResolver(FilesystemService service) : service(std::move(service)) {}

  // "path" under "directory". invalidInput (naming `method`) without
  // "path"; invalidPath with the path text and the library's error when it
  // does not resolve.
  platform::Result<platform::URL, FilesystemError> resolveSinglePath(const bridge::BridgeCall& call,
                                                                     TAVFileMethod method) const;
  // "from" under "directory", "to" under "toDirectory" (default: the
  // "directory" location). invalidInput without "from" or "to", before any
  // path is resolved; invalidPath for the first path that does not resolve.
  platform::Result<DualPaths, FilesystemError> resolveDualPaths(const bridge::BridgeCall& call, TAVFileMethod method) const;

  FilesystemService service;
};
