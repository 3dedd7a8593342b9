/*
 * Puts a thin front on URLSessionEngine, which runs the downloads. Both factories create an
 * engine, start it and hand it to a session; tasks are then made by the engine, with or without a
 * completion. A session from make invalidates its engine on request or when destroyed, while the
 * shared one leaves its engine running.
 */
#include "platform/URLSession.h"

#include "platform/linux/URLSessionEngine.h"

namespace platform {

URLSession::URLSession(std::shared_ptr<URLSessionEngine> engine, bool isShared)
    : engine_(std::move(engine)), isShared_(isShared) {}

URLSession::~URLSession() {
  // Tasks under way are still carried through: the engine's thread holds its own reference and
  // ends once they are done.
  if (!isShared_) engine_->invalidate(URLSessionEngine::Invalidation::finishTasks);
}

std::shared_ptr<URLSession> URLSession::shared() {
  // Never destroyed: tasks of the shared session may still be completing
  // while the process exits.
  static auto* session = [] {
    auto engine = std::make_shared<URLSessionEngine>(Configuration::defaultConfiguration(), nullptr, nullptr);
    // Must follow make_shared, as the engine's thread takes its reference from that shared_ptr.
    engine->start();
    return new std::shared_ptr<URLSession>(new URLSession(std::move(engine), true));
  }();
  return *session;
}

std::shared_ptr<URLSession> URLSession::make(Configuration configuration,
                                             std::shared_ptr<URLSessionDownloadDelegate> delegate,
                                             std::shared_ptr<DispatchQueue> delegateQueue) {
  auto engine = std::make_shared<URLSessionEngine>(configuration, std::move(delegate), std::move(delegateQueue));
  engine->start();
  return std::shared_ptr<URLSession>(new URLSession(std::move(engine), false));
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTask(URLRequest request) {
  return engine_->makeTask(std::move(request), nullptr);
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTask(URLRequest request, DownloadCompletion completion) {
  return engine_->makeTask(std::move(request), std::move(completion));
}

const std::shared_ptr<DispatchQueue>& URLSession::delegateQueue() const { return engine_->delegateQueue(); }

void URLSession::finishTasksAndInvalidate() {
  if (!isShared_) engine_->invalidate(URLSessionEngine::Invalidation::finishTasks);
}

void URLSession::invalidateAndCancel() {
  if (!isShared_) engine_->invalidate(URLSessionEngine::Invalidation::cancelTasks);
}

}  // namespace platform
