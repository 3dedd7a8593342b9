// LegacyFilesystemImplementation: the Filesystem plugin's download
// ("downloadFile"). Stateless; created with the plugin.
//
// downloadFile() either starts the download and returns (answering the call
// later, from the transfer's queue), answers the call itself for a bad
// option, or fails without having answered it (the plugin then rejects the
// call with the failure's description).
#pragma once

#include <cstdint>
#include <functional>

#include "bridge/BridgeCall.h"
#include "bridge/ConfigSection.h"
#include "platform/Result.h"

class LegacyFilesystemImplementation {
 public:
  // Sends a "progress" event: bytes so far, expected total (0 when unknown).
  using ProgressEmitter = std::function<void(std::int64_t bytes, std::int64_t contentLength)>;

  platform::Status<> downloadFile(const bridge::BridgeCallPtr& call, ProgressEmitter emitter,
                                  const bridge::AppConfiguration* configuration) const;
};
