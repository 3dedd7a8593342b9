/*
 * Turns the transfer callbacks of one download task into throttled progress emissions and one
 * final answer. Byte counts pass through bytesWritten to the emitter, while the finished and
 * completed callbacks share a single handler, so whichever runs it first settles the download.
 */
#include "FilesystemPlugin/ProgressDelegate.h"

#include <chrono>

#include "platform/URLSessionDownloadTask.h"

ProgressDelegate::ProgressDelegate(Handler handler, Emitter emitter, std::shared_ptr<platform::Clock> clock)
    : handler_(std::move(handler)), emitter_(std::move(emitter)), clock_(std::move(clock)) {}

double ProgressDelegate::now() const {
  return std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
}

void ProgressDelegate::didWriteData(platform::URLSessionDownloadTask&, std::int64_t, std::int64_t totalBytesWritten,
                                    std::int64_t totalBytesExpectedToWrite) {
  bytesWritten(totalBytesWritten, totalBytesExpectedToWrite);
}

// With 1000 bytes expected, callbacks at 0.00, 0.05 and 0.12 s emit the first and third; one at
// 0.13 s still emits if the total has reached 1000.
void ProgressDelegate::bytesWritten(std::int64_t total, std::int64_t expected) {
  const double current = now();
  if (expected < 1) {
    emitter_(total, 0);
  } else if (!hasEmitted_ || current - lastEmitTimestamp_ >= emitInterval || total >= expected) {
    emitter_(total, expected);
  } else {
    return;
  }
  // Reached only after an emission, so a suppressed callback does not postpone the next one.
  hasEmitted_ = true;
  lastEmitTimestamp_ = current;
}

void ProgressDelegate::didFinishDownloadingTo(platform::URLSessionDownloadTask& task, const platform::URL& location) {
  downloadLocation_ = location;
  if (handler_) std::move(handler_).run(location, task.response(), task.error());
}

void ProgressDelegate::didCompleteWithError(platform::URLSessionDownloadTask& task,
                                            const std::optional<platform::PlatformError>& error) {
  if (!error) return;
  if (handler_) std::move(handler_).run(downloadLocation_, task.response(), error);
}
