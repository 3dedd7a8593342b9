#include "FilesystemPlugin/LegacyFilesystemImplementation.h"

platform::Status<> LegacyFilesystemImplementation::downloadFile(const bridge::BridgeCallPtr& call, ProgressEmitter,
                                                                const bridge::AppConfiguration*) const {
  // The transfer is not built yet: the call gets the bridge's answer for a
  // method without an implementation.
  call->unimplemented();
  return platform::ok();
}
