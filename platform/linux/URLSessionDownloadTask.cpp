/*
 * Keeps a download's state and outcome behind a mutex and passes resume and cancel on to the
 * engine, which fills in the result. The engine is held weakly, so a task its user keeps does not
 * keep the engine alive.
 */
#include "platform/URLSessionDownloadTask.h"

#include "platform/linux/URLSessionEngine.h"
#include "platform/URLSessionError.h"

namespace platform {

URLSessionDownloadTask::URLSessionDownloadTask(std::uint64_t identifier, URLRequest request,
                                               std::weak_ptr<URLSessionEngine> engine)
    : identifier_(identifier), request_(std::move(request)), engine_(std::move(engine)) {}

URLSessionDownloadTask::State URLSessionDownloadTask::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::optional<URLResponse> URLSessionDownloadTask::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

std::optional<PlatformError> URLSessionDownloadTask::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void URLSessionDownloadTask::resume() {
  auto engine = engine_.lock();
  if (!engine) {
    std::lock_guard lock(mutex_);
    if (state_ == State::suspended) {
      state_ = State::completed;
      // With the engine gone nothing can run the task, so it ends here and no callback is posted.
      error_ = URLSessionError::make(URLSessionErrorCode::cancelled);
    }
    return;
  }
  engine->resume(shared_from_this());
}

void URLSessionDownloadTask::cancel() {
  auto engine = engine_.lock();
  if (!engine) return;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::completed) return;
    // A suspended task keeps its state, by which the engine sees that it has not started.
    if (state_ == State::running) state_ = State::canceling;
  }
  engine->cancel(shared_from_this());
}

}  // namespace platform
