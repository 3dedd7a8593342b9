// ProgressDelegate: the delegate of the session made for one download with
// "progress" on.
//
// Bytes written: with an unknown expected total every callback emits (bytes,
// 0); with a known one, the first callback emits, later ones only when at
// least 0.1 s has passed since the last emission, and always the one in
// which the bytes reach the expected total, so the web layer sees the
// transfer end. The time comes from the clock given at creation.
// Download finished: keeps the file's URL in downloadLocation and calls the
// handler with it, the task's response and no error. Task completed: with
// an error, calls the handler with downloadLocation, the response and the
// error; without one does nothing (the finished callback has answered).
// The handler runs at most once.
//
// All callbacks run on the session's delegate queue, one at a time;
// downloadLocation and lastEmitTimestamp are touched only there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Clock.h"
#include "platform/OnceCallback.h"
#include "platform/URL.h"
#include "platform/URLResponse.h"
#include "platform/URLSessionDownloadDelegate.h"

class ProgressDelegate : public platform::URLSessionDownloadDelegate {
 public:
  using Handler = platform::OnceCallback<void(const std::optional<platform::URL>& downloadLocation,
                                              const std::optional<platform::URLResponse>& response,
                                              const std::optional<platform::PlatformError>& error)>;
  using Emitter = std::function<void(std::int64_t bytes, std::int64_t contentLength)>;

  static constexpr double emitInterval = 0.1;  // seconds

  ProgressDelegate(Handler handler, Emitter emitter,
                   std::shared_ptr<platform::Clock> clock = platform::SystemClock::shared());

  void didWriteData(platform::URLSessionDownloadTask& task, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                    std::int64_t totalBytesExpectedToWrite) override;
  void didFinishDownloadingTo(platform::URLSessionDownloadTask& task, const platform::URL& location) override;
  void didCompleteWithError(platform::URLSessionDownloadTask& task,
                            const std::optional<platform::PlatformError>& error) override;

  // The throttle of didWriteData, apart from any task.
  void bytesWritten(std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite);

  const std::optional<platform::URL>& downloadLocation() const { return downloadLocation_; }
  double lastEmitTimestamp() const { return lastEmitTimestamp_; }

 private:
  double now() const;

  Handler handler_;
  Emitter emitter_;
  std::shared_ptr<platform::Clock> clock_;
  std::optional<platform::URL> downloadLocation_;
  double lastEmitTimestamp_ = 0;
  bool hasEmitted_ = false;
};
