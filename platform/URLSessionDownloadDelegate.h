// URLSessionDownloadDelegate: what a session with a delegate reports about
// its download tasks. Every callback runs on the session's delegate queue,
// one at a time, in this order for each task: didWriteData (zero or more
// times, with totals that only grow), didFinishDownloadingTo (only when the
// transfer ended well; the file exists for the duration of the call and is
// removed after it returns, so move it away inside the call), then
// didCompleteWithError exactly once (nullopt on success).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/PlatformError.h"
#include "platform/URL.h"

namespace platform {

class URLSessionDownloadTask;

class URLSessionDownloadDelegate {
 public:
  virtual ~URLSessionDownloadDelegate() = default;

  // bytesWritten since the last call, the total so far, and the total the
  // server announced (URLResponse::unknownLength when it sent none).
  virtual void didWriteData(URLSessionDownloadTask& task, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                            std::int64_t totalBytesExpectedToWrite) {
    (void)task, (void)bytesWritten, (void)totalBytesWritten, (void)totalBytesExpectedToWrite;
  }
  virtual void didFinishDownloadingTo(URLSessionDownloadTask& task, const URL& location) = 0;
  virtual void didCompleteWithError(URLSessionDownloadTask& task, const std::optional<PlatformError>& error) {
    (void)task, (void)error;
  }
};

}  // namespace platform
