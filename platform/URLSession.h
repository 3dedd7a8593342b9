// URLSession: HTTP and HTTPS transfers that run off the calling thread.
//
// shared() is the process's session for tasks with a completion routine.
// make() creates a session with a delegate; its callbacks run on its own
// serial delegate queue (one made for it unless the caller passes one; a
// queue passed in must be served by a thread, since the session waits for
// it to drain when it ends).
//
// Download tasks stream the body to a temporary file in the sandbox's tmp/
// folder (the system's temporary folder without a sandbox). Redirects are
// followed for http and https only, at most Configuration::maximumRedirects
// times. Failures are URLSessionError values. An HTTP status is not a
// failure: a 404 ends well, with its body as the file.
//
// Life cycle: a session keeps its delegate and runs until it is
// invalidated; finishTasksAndInvalidate() lets running tasks end first,
// invalidateAndCancel() cancels them. Dropping the last reference to a
// session finishes its tasks and invalidates it. A task made or resumed
// after invalidation completes with "cancelled" without any callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/DispatchQueue.h"
#include "platform/OnceCallback.h"
#include "platform/PlatformError.h"
#include "platform/URL.h"
#include "platform/URLResponse.h"
#include "platform/URLSessionDownloadDelegate.h"
#include "platform/URLSessionDownloadTask.h"

namespace platform {

class URLSessionEngine;

class URLSession {
 public:
  struct Configuration {
    int maximumRedirects = 16;
    static Configuration defaultConfiguration() { return {}; }
  };

  // Called once on the session's delegate queue: on success with the file
  // (removed after the routine returns) and the response; on failure with
  // no file, the response when one arrived, and the error.
  using DownloadCompletion = OnceCallback<void(const std::optional<URL>& location,
                                               const std::optional<URLResponse>& response,
                                               const std::optional<PlatformError>& error)>;

  static std::shared_ptr<URLSession> shared();
  static std::shared_ptr<URLSession> make(Configuration configuration,
                                          std::shared_ptr<URLSessionDownloadDelegate> delegate,
                                          std::shared_ptr<DispatchQueue> delegateQueue = nullptr);
  ~URLSession();
  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  // A suspended task whose events go to the session's delegate.
  std::shared_ptr<URLSessionDownloadTask> downloadTask(URLRequest request);
  // A suspended task whose end goes to `completion` (the delegate, if any,
  // still sees its progress).
  std::shared_ptr<URLSessionDownloadTask> downloadTask(URLRequest request, DownloadCompletion completion);

  const std::shared_ptr<DispatchQueue>& delegateQueue() const;
  void finishTasksAndInvalidate();
  void invalidateAndCancel();

 private:
  explicit URLSession(std::shared_ptr<URLSessionEngine> engine, bool isShared);
  std::shared_ptr<URLSessionEngine> engine_;
  bool isShared_;
};

}  // namespace platform
