// URLSessionEngine: the transfer machinery behind one URLSession.
//
// One worker thread drives a curl multi handle for all tasks of the
// session; callbacks are posted to the delegate queue. The worker keeps
// the engine alive until the session is invalidated and its last task has
// completed; it then drains the delegate queue, releases the delegate and
// ends. Commands (start, cancel, invalidate) arrive from any thread through
// a locked list and a wake-up of the multi handle.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/URLSession.h"

namespace platform {

class URLSessionEngine : public std::enable_shared_from_this<URLSessionEngine> {
 public:
  URLSessionEngine(URLSession::Configuration configuration, std::shared_ptr<URLSessionDownloadDelegate> delegate,
                   std::shared_ptr<DispatchQueue> delegateQueue);
  ~URLSessionEngine();

  // Starts the worker; called once, right after construction.
  void start();

  std::shared_ptr<URLSessionDownloadTask> makeTask(URLRequest request, URLSession::DownloadCompletion completion);
  const std::shared_ptr<DispatchQueue>& delegateQueue() const { return delegateQueue_; }

  // From URLSessionDownloadTask.
  void resume(const std::shared_ptr<URLSessionDownloadTask>& task);
  void cancel(const std::shared_ptr<URLSessionDownloadTask>& task);

  enum class Invalidation { finishTasks, cancelTasks };
  void invalidate(Invalidation how);

 private:
  struct Transfer;
  enum class CommandKind { start, cancel };
  struct Command {
    CommandKind kind;
    std::shared_ptr<URLSessionDownloadTask> task;
  };

  void run();
  bool takeCommands(std::vector<Command>& out, bool& cancelAll);
  void startTransfer(const std::shared_ptr<URLSessionDownloadTask>& task);
  void finishTransfer(Transfer& transfer, CURLcode code);
  void failTransfer(Transfer& transfer, PlatformError error);
  void completeUnstarted(const std::shared_ptr<URLSessionDownloadTask>& task, PlatformError error);
  void checkIdle();
  void postProgress(Transfer& transfer);
  void wake();

  static size_t onBody(char* data, size_t size, size_t count, void* context);
  static size_t onHeader(char* data, size_t size, size_t count, void* context);
  static int onProgress(void* context, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);

  const URLSession::Configuration configuration_;
  std::shared_ptr<URLSessionDownloadDelegate> delegate_;
  std::shared_ptr<DispatchQueue> delegateQueue_;
  CURLM* multi_ = nullptr;
  std::thread worker_;

  std::mutex mutex_;  // guards the members below
  std::vector<Command> commands_;
  std::unordered_map<std::uint64_t, URLSession::DownloadCompletion> completions_;
  bool invalidated_ = false;
  bool cancelAll_ = false;
  bool exited_ = false;
  std::uint64_t nextIdentifier_ = 1;

  // Worker thread only.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers_;
};

}  // namespace platform
