// URLSessionDownloadTask: one download of a URL session.
//
// Created suspended by URLSession::downloadTask; resume() starts it and
// cancel() ends it with URLSessionError cancelled (a task that already
// completed is left alone). The body streams to a temporary file, never
// into memory. Any thread may call any member; response() and error() are
// final once the task has completed (they are set before the completion is
// reported).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/PlatformError.h"
#include "platform/URLRequest.h"
#include "platform/URLResponse.h"

namespace platform {

class URLSessionEngine;

class URLSessionDownloadTask : public std::enable_shared_from_this<URLSessionDownloadTask> {
 public:
  enum class State { suspended, running, canceling, completed };

  URLSessionDownloadTask(std::uint64_t identifier, URLRequest request, std::weak_ptr<URLSessionEngine> engine);

  std::uint64_t taskIdentifier() const { return identifier_; }
  const URLRequest& originalRequest() const { return request_; }
  State state() const;
  std::optional<URLResponse> response() const;
  std::optional<PlatformError> error() const;
  // Bytes received so far, and the announced total (URLResponse::unknownLength before or without one).
  std::int64_t countOfBytesReceived() const { return received_.load(); }
  std::int64_t countOfBytesExpectedToReceive() const { return expected_.load(); }

  void resume();
  void cancel();

 private:
  friend class URLSessionEngine;

  const std::uint64_t identifier_;
  const URLRequest request_;
  const std::weak_ptr<URLSessionEngine> engine_;
  mutable std::mutex mutex_;
  State state_ = State::suspended;
  std::optional<URLResponse> response_;
  std::optional<PlatformError> error_;
  std::atomic<std::int64_t> received_{0};
  std::atomic<std::int64_t> expected_{URLResponse::unknownLength};
};

}  // namespace platform
