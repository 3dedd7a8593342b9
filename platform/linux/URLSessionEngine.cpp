/*
 * Runs a session's downloads on one worker thread that drives a libcurl multi handle. Calls to
 * resume, cancel and invalidate leave a command or flag under mutex_ and wake the worker. Its loop
 * in run() takes these, moves the transfers on, and ends each through finishTransfer or
 * failTransfer. Bodies are written to a temporary file as they arrive, and callbacks are posted to
 * the delegate queue. Once invalidated, the worker leaves when no command and no transfer remains.
 */
#include "platform/linux/URLSessionEngine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/Sandbox.h"
#include "platform/URLSessionError.h"

namespace platform {
namespace {

constexpr long bufferSize = 512 * 1024;
// The longest the worker sleeps in one round, and so roughly how late checkIdle may notice a
// timeout; socket activity or wake() ends the sleep sooner.
constexpr int pollIntervalMs = 50;

// libcurl's global setup belongs to the process, while there may be several engines.
std::once_flag curlInitOnce;

TimePoint steadyNow() { return SystemClock::shared()->now(); }

std::string temporaryFolder() {
  if (auto sandbox = Sandbox::current()) {
    std::error_code ec;
    std::filesystem::create_directories(sandbox->temporary(), ec);
    if (!ec) return sandbox->temporary();
  }
  return std::filesystem::temp_directory_path().string();
}

// Needs the easy handle alive, since the redirect count is read from it. writeErrno is what onBody
// noted when the file could not be written, or 0.
PlatformError errorFor(CURLcode code, CURL* easy, int writeErrno) {
  using C = URLSessionErrorCode;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return URLSessionError::make(C::timedOut);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return URLSessionError::make(C::cannotFindHost);
    case CURLE_COULDNT_CONNECT:
      return URLSessionError::make(C::cannotConnectToHost);
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return URLSessionError::make(C::networkConnectionLost);
    case CURLE_TOO_MANY_REDIRECTS:
      return URLSessionError::make(C::httpTooManyRedirects);
    case CURLE_UNSUPPORTED_PROTOCOL: {
      // The same curl code covers a bad scheme in the request and one reached by redirect; a count
      // above 0 means that at least one redirect was followed.
      long redirects = 0;
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
      return redirects > 0 ? URLSessionError::make(C::unsupportedURL, "redirected to a scheme other than http or https")
                           : URLSessionError::make(C::unsupportedURL);
    }
    case CURLE_URL_MALFORMAT:
      return URLSessionError::make(C::badURL);
    case CURLE_WRITE_ERROR:
      return URLSessionError::make(C::cannotWriteToFile, writeErrno ? std::strerror(writeErrno) : "");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return URLSessionError::make(C::secureConnectionFailed);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return URLSessionError::make(C::badServerResponse);
    case CURLE_ABORTED_BY_CALLBACK:
      return URLSessionError::make(C::cancelled);
    default:
      return URLSessionError::make(C::unknown, curl_easy_strerror(code));
  }
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
// interrupted by a signal is repeated. On failure `error` receives errno, and part of the data may
// already be in the file.
bool writeAll(int fd, const char* data, size_t size, int& error) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Bytes-written reports are coalesced: while one waits on the delegate
// queue, later writes only move the totals it will read, so a slow delegate
// never makes the queue grow with the body.
struct ProgressState {
  // True while a report waits on the delegate queue; the worker sets it and the report clears it.
  std::atomic<bool> posted{false};
  std::atomic<std::int64_t> total{0};
  std::atomic<std::int64_t> expected{URLResponse::unknownLength};
  std::int64_t reported = 0;  // delegate queue only
};

// Owns all that one download needs, so erasing it from transfers_ releases everything. A non-empty
// tempPath means the file is still the transfer's to delete; finishTransfer clears it when handing
// the file on.
struct URLSessionEngine::Transfer {
  URLSessionEngine* engine = nullptr;
  std::shared_ptr<URLSessionDownloadTask> task;
  URLSession::DownloadCompletion completion;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  int fd = -1;
  std::string tempPath;
  int writeErrno = 0;
  int status = 0;
  bool conflictingLengths = false;  // two different Content-Length values in one response
  std::vector<HTTPHeaderField> responseHeaders;
  bool bodyStarted = false;
  std::int64_t received = 0;
  std::int64_t expected = URLResponse::unknownLength;
  TimePoint lastActivity;
  Duration idleTimeout{};
  curl_off_t lastDownloaded = 0, lastUploaded = 0;
  std::shared_ptr<ProgressState> progress = std::make_shared<ProgressState>();

  ~Transfer() {
    // The handle goes before the header list, which curl may refer to for as long as the handle is
    // in use.
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
    if (fd >= 0) ::close(fd);
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
  }

  // Reads from the easy handle, so it must be called before the transfer is erased. The URL is the
  // one reached after redirects, and an unknown length leaves the response's default in place.
  URLResponse makeResponse() const {
    URLResponse response;
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
      response.url = effective;
    else
      response.url = task->originalRequest().url;
    response.statusCode = status;
    response.headerFields = responseHeaders;
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      response.expectedContentLength = length;
    return response;
  }
};

URLSessionEngine::URLSessionEngine(URLSession::Configuration configuration,
                                   std::shared_ptr<URLSessionDownloadDelegate> delegate,
                                   std::shared_ptr<DispatchQueue> delegateQueue)
    : configuration_(configuration), delegate_(std::move(delegate)), delegateQueue_(std::move(delegateQueue)) {
  std::call_once(curlInitOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!delegateQueue_) delegateQueue_ = DispatchQueue::makeSerial("URLSession delegate queue");
  multi_ = curl_multi_init();
}

URLSessionEngine::~URLSessionEngine() {
  transfers_.clear();
  if (multi_) curl_multi_cleanup(multi_);
  if (worker_.joinable()) {
    // The worker drops its own reference last, so this destructor may run on the worker itself,
    // and a thread cannot join itself.
    if (worker_.get_id() == std::this_thread::get_id())
      worker_.detach();
    else
      worker_.join();
  }
}

void URLSessionEngine::start() {
  // The thread's strong reference keeps the engine alive until run() returns, which takes an
  // invalidate. Calling start needs an engine already owned by a shared_ptr.
  worker_ = std::thread([self = shared_from_this()]() mutable {
    self->run();
    // The worker's reference may be the last one; after this line the
    // thread touches nothing of the engine.
    self.reset();
  });
}

std::shared_ptr<URLSessionDownloadTask> URLSessionEngine::makeTask(URLRequest request,
                                                                   URLSession::DownloadCompletion completion) {
  std::lock_guard lock(mutex_);
  auto task = std::make_shared<URLSessionDownloadTask>(nextIdentifier_++, std::move(request), weak_from_this());
  // The completion waits here under the task's identifier until startTransfer or completeUnstarted
  // takes it out.
  if (completion) completions_[task->taskIdentifier()] = std::move(completion);
  return task;
}

void URLSessionEngine::wake() {
  // curl_multi_wakeup may be called from any thread while the worker is polling, unlike the other
  // multi functions used here.
  if (multi_) curl_multi_wakeup(multi_);
}

void URLSessionEngine::resume(const std::shared_ptr<URLSessionDownloadTask>& task) {
  {
    std::lock_guard lock(mutex_);
    // takeCommands sets exited_ under the same mutex, so a command is either queued in time for
    // the worker to see it or turned away here. No command can be left behind in a queue nobody
    // reads.
    if (!exited_) {
      commands_.push_back({CommandKind::start, task});
    } else {
      // Lock order: the engine's mutex before the task's.
      std::lock_guard taskLock(task->mutex_);
      task->state_ = URLSessionDownloadTask::State::completed;
      task->error_ = URLSessionError::make(URLSessionErrorCode::cancelled);
      return;
    }
  }
  wake();
}

void URLSessionEngine::cancel(const std::shared_ptr<URLSessionDownloadTask>& task) {
  {
    std::lock_guard lock(mutex_);
    if (exited_) return;
    commands_.push_back({CommandKind::cancel, task});
  }
  wake();
}

void URLSessionEngine::invalidate(Invalidation how) {
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    // The flag stays set until the worker takes it, and a later call with finishTasks does not
    // withdraw it.
    if (how == Invalidation::cancelTasks) cancelAll_ = true;
  }
  wake();
}

bool URLSessionEngine::takeCommands(std::vector<Command>& out, bool& cancelAll) {
  std::lock_guard lock(mutex_);
  // `out` must come in empty, as its contents become the new queue. The swap keeps the lock short:
  // the commands are carried out after it is released.
  out.swap(commands_);
  cancelAll = cancelAll_;
  cancelAll_ = false;
  // Emptiness is checked and exited_ set under one lock. Until then an invalidated engine still
  // accepts and runs resumed tasks.
  if (invalidated_ && out.empty() && transfers_.empty()) {
    exited_ = true;
    return false;
  }
  return true;
}

void URLSessionEngine::run() {
  std::vector<Command> commands;
  for (;;) {
    bool cancelAll = false;
    commands.clear();
    if (!takeCommands(commands, cancelAll)) break;
    // Commands run in the order they were queued, so a resume followed at once by a cancel has its
    // transfer in place when the cancel looks for it.
    for (auto& command : commands) {
      switch (command.kind) {
        case CommandKind::start:
          startTransfer(command.task);
          break;
        case CommandKind::cancel: {
          bool found = false;
          for (auto& [easy, transfer] : transfers_) {
            if (transfer->task == command.task) {
              // failTransfer erases the entry the loop stands on, so the loop must be left right
              // after it.
              failTransfer(*transfer, URLSessionError::make(URLSessionErrorCode::cancelled));
              found = true;
              break;
            }
          }
          // No transfer and still suspended means the task was not started. One that has already
          // completed is left alone, so it gets no second callback.
          if (!found && command.task->state() == URLSessionDownloadTask::State::suspended)
            completeUnstarted(command.task, URLSessionError::make(URLSessionErrorCode::cancelled));
          break;
        }
      }
    }
    if (cancelAll) {
      // Gathered first because failTransfer erases from transfers_. Tasks started by this same
      // batch of commands are included, so they get their cancelled callback too.
      std::vector<Transfer*> all;
      for (auto& [easy, transfer] : transfers_) all.push_back(transfer.get());
      for (auto* transfer : all) failTransfer(*transfer, URLSessionError::make(URLSessionErrorCode::cancelled));
    }

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto found = transfers_.find(message->easy_handle);
      // The result is passed by value: the message is no longer valid once finishTransfer removes
      // the handle.
      if (found != transfers_.end()) finishTransfer(*found->second, message->data.result);
    }
    checkIdle();
    curl_multi_poll(multi_, nullptr, 0, pollIntervalMs, nullptr);
  }
  // Let every posted callback run before the delegate goes.
  delegateQueue_->sync([] {});
  // Other threads may still call makeTask, hence the lock. Clearing frees the completions of tasks
  // that were not started.
  std::lock_guard lock(mutex_);
  delegate_.reset();
  completions_.clear();
}

// Ends a task that has no Transfer. The state is set before the callback is posted, so the
// callback already finds the task completed. A completion takes precedence over the delegate.
void URLSessionEngine::completeUnstarted(const std::shared_ptr<URLSessionDownloadTask>& task, PlatformError error) {
  URLSession::DownloadCompletion completion;
  {
    std::lock_guard lock(mutex_);
    auto found = completions_.find(task->taskIdentifier());
    if (found != completions_.end()) {
      completion = std::move(found->second);
      completions_.erase(found);
    }
  }
  {
    std::lock_guard taskLock(task->mutex_);
    task->state_ = URLSessionDownloadTask::State::completed;
    task->error_ = error;
  }
  auto delegate = delegate_;
  delegateQueue_->async([task, completion = std::move(completion), delegate, error]() mutable {
    if (completion)
      std::move(completion).run(std::nullopt, std::nullopt, error);
    else if (delegate)
      delegate->didCompleteWithError(*task, error);
  });
}

void URLSessionEngine::startTransfer(const std::shared_ptr<URLSessionDownloadTask>& task) {
  {
    std::lock_guard taskLock(task->mutex_);
    // A task resumed twice has two start commands; the second finds it no longer suspended and
    // does nothing.
    if (task->state_ != URLSessionDownloadTask::State::suspended) return;
    task->state_ = URLSessionDownloadTask::State::running;
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->engine = this;
  transfer->task = task;
  {
    std::lock_guard lock(mutex_);
    auto found = completions_.find(task->taskIdentifier());
    if (found != completions_.end()) {
      transfer->completion = std::move(found->second);
      completions_.erase(found);
    }
  }
  const URLRequest& request = task->originalRequest();
  transfer->idleTimeout = request.timeoutInterval;
  transfer->lastActivity = steadyNow();

  // Named as the host's unfinished items are, so that one a killed host left
  // is removed at the next start; created with the mode the umask gives, as
  // any file the process makes.
  std::string pattern;
  for (int attempt = 0; attempt < 8; ++attempt) {
    pattern = temporaryFolder() + "/" + Sandbox::partialFileName();
    // O_EXCL makes open fail on an existing name instead of reusing that file. A name clash is
    // tried again, up to eight attempts in all; other errors end the loop at once.
    transfer->fd = ::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (transfer->fd >= 0 || errno != EEXIST) break;
  }
  if (transfer->fd < 0) {
    // Saved at once, since later calls may change errno.
    int savedErrno = errno;
    Transfer* raw = transfer.get();
    transfer->easy = nullptr;
    // failTransfer erases by the transfer's handle. There is none yet, so the entry is stored
    // under a null key for it to find.
    transfers_.emplace(nullptr, std::move(transfer));
    failTransfer(*raw, URLSessionError::make(URLSessionErrorCode::cannotCreateFile, std::strerror(savedErrno)));
    return;
  }
  // Set after the open succeeded, so the destructor cannot delete a file this transfer did not
  // create.
  transfer->tempPath = pattern;

  CURL* easy = curl_easy_init();
  transfer->easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // The limit holds for the request and, through the next option, for redirects; a violation comes
  // back as CURLE_UNSUPPORTED_PROTOCOL, which errorFor translates.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(configuration_.maximumRedirects));
  // Keeps libcurl from using signals for its timeouts, which does not suit a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, bufferSize);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &URLSessionEngine::onBody);
  // curl keeps this raw pointer. It stays valid when the unique_ptr moves into transfers_, because
  // the Transfer itself does not move.
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &URLSessionEngine::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &URLSessionEngine::onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
  // curl calls the progress function only when this is off, and idle tracking needs it.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  auto connectMs = std::chrono::duration_cast<std::chrono::milliseconds>(request.timeoutInterval).count();
  // The interval limits connecting here and silence in checkIdle, not the whole download. Zero is
  // not passed on, as curl would take it as its own default.
  if (connectMs > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));

  const std::string& method = request.httpMethod;
  if (request.httpBody) {
    // The size must be set before COPYPOSTFIELDS, which then copies that many bytes; otherwise it
    // would stop at the first NUL in the body.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.httpBody->size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.httpBody->c_str());
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    // Tells curl that no body follows; merely naming the method HEAD would leave it waiting for
    // one.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  bool hasExpect = false;
  for (const auto& field : request.headerFields) {
    if (headerNameEquals(field.name, "Expect")) hasExpect = true;
    // In curl's header syntax "Name:" without a value removes a header, while "Name;" sends it
    // empty.
    std::string line = field.value.empty() ? field.name + ";" : field.name + ": " + field.value;
    transfer->headers = curl_slist_append(transfer->headers, line.c_str());
  }
  // Bodies go at once, without waiting for an interim 100 answer.
  if (!hasExpect) transfer->headers = curl_slist_append(transfer->headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);

  curl_multi_add_handle(multi_, easy);
  transfers_.emplace(easy, std::move(transfer));
}

// curl calls this for each header line, including the status line and the blank line that ends the
// block. Returning anything but the full length aborts the transfer.
size_t URLSessionEngine::onHeader(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  size_t length = size * count;
  transfer.lastActivity = steadyNow();
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim answer) starts afresh.
    transfer.responseHeaders.clear();
    transfer.conflictingLengths = false;
    auto space = line.find(' ');
    // In "HTTP/1.1 404 Not Found" the space is at 8, and the three characters from 9 give 404.
    transfer.status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    return length;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    std::string name(line.substr(0, colon));
    if (headerNameEquals(name, "Content-Length")) {
      // Repeating the same value is accepted; "10" followed by "12" sets the flag.
      for (const auto& field : transfer.responseHeaders)
        if (headerNameEquals(field.name, "Content-Length") && field.value != value) transfer.conflictingLengths = true;
    }
    transfer.responseHeaders.push_back({std::move(name), std::string(value)});
  }
  // A response whose length is told two ways cannot be trusted to be whole:
  // the transfer ends here, before its body.
  if (line.empty() && transfer.conflictingLengths && transfer.status >= 200) return 0;
  return length;
}

// Runs on the worker inside curl_multi_perform. Returning 0 for a non-empty chunk makes curl end
// the transfer with CURLE_WRITE_ERROR, and writeErrno keeps the reason for errorFor.
size_t URLSessionEngine::onBody(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  size_t length = size * count;
  transfer.lastActivity = steadyNow();
  if (!transfer.bodyStarted) {
    transfer.bodyStarted = true;
    // The headers are complete by the first chunk, so the announced length can be read now.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0)
      transfer.expected = announced;
    transfer.task->expected_.store(transfer.expected);
    transfer.progress->expected.store(transfer.expected);
  }
  if (!writeAll(transfer.fd, data, length, transfer.writeErrno)) return 0;
  transfer.received += static_cast<std::int64_t>(length);
  transfer.task->received_.store(transfer.received);
  // Stored before postProgress, so that a report posted for this chunk finds the new total.
  transfer.progress->total.store(transfer.received);
  transfer.engine->postProgress(transfer);
  return length;
}

int URLSessionEngine::onProgress(void* context, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto& transfer = *static_cast<Transfer*>(context);
  // curl calls this even when nothing moves, so only a changed counter counts as activity;
  // otherwise a stalled transfer would not time out. Uploaded bytes count as well.
  if (dlnow != transfer.lastDownloaded || ulnow != transfer.lastUploaded) {
    transfer.lastDownloaded = dlnow;
    transfer.lastUploaded = ulnow;
    transfer.lastActivity = steadyNow();
  }
  return 0;
}

void URLSessionEngine::postProgress(Transfer& transfer) {
  if (!delegate_) return;
  // If the flag was already set, the waiting report will pick up the new total. Chunks of 100, 50
  // and 50 bytes arriving while it waits give one call with 200 written.
  if (transfer.progress->posted.exchange(true)) return;
  delegateQueue_->async([progress = transfer.progress, task = transfer.task, delegate = delegate_] {
    // Cleared before the total is read: a chunk arriving after the read then posts a new report.
    // In the opposite order its bytes could go unreported.
    progress->posted.store(false);
    std::int64_t total = progress->total.load();
    if (total == progress->reported) return;
    std::int64_t written = total - progress->reported;
    progress->reported = total;
    delegate->didWriteData(*task, written, total, progress->expected.load());
  });
}

// Fails transfers that have been silent for their whole interval; an interval of zero sets no
// limit. They are collected first, as failTransfer erases from the map being walked.
void URLSessionEngine::checkIdle() {
  TimePoint now = steadyNow();
  std::vector<Transfer*> expired;
  for (auto& [easy, transfer] : transfers_)
    if (transfer->idleTimeout > Duration{0} && now - transfer->lastActivity >= transfer->idleTimeout)
      expired.push_back(transfer.get());
  for (auto* transfer : expired) failTransfer(*transfer, URLSessionError::make(URLSessionErrorCode::timedOut));
}

void URLSessionEngine::finishTransfer(Transfer& transfer, CURLcode code) {
  // Tested before the code, because onHeader's refusal reaches this point as an ordinary write
  // error.
  if (transfer.conflictingLengths) {
    failTransfer(transfer, URLSessionError::make(URLSessionErrorCode::badServerResponse,
                                                 "the response carries two different Content-Length headers"));
    return;
  }
  if (code != CURLE_OK) {
    failTransfer(transfer, errorFor(code, transfer.easy, transfer.writeErrno));
    return;
  }
  // close can report a write error that was held back, so success waits for it. fd becomes -1
  // either way, or the destructor would close the number again, perhaps when it already belongs to
  // another file.
  if (::close(transfer.fd) != 0) {
    transfer.fd = -1;
    failTransfer(transfer, URLSessionError::make(URLSessionErrorCode::cannotWriteToFile, std::strerror(errno)));
    return;
  }
  transfer.fd = -1;
  // Built while the easy handle still exists.
  URLResponse response = transfer.makeResponse();
  {
    std::lock_guard taskLock(transfer.task->mutex_);
    transfer.task->state_ = URLSessionDownloadTask::State::completed;
    transfer.task->response_ = response;
  }
  // The file now belongs to the callback below, which removes it after use.
  std::string path = std::move(transfer.tempPath);
  // A moved-from string need not be empty, and a leftover path would make the destructor delete
  // the file.
  transfer.tempPath.clear();
  auto task = transfer.task;
  auto completion = std::move(transfer.completion);
  auto delegate = delegate_;
  CURL* easy = transfer.easy;
  curl_multi_remove_handle(multi_, easy);
  transfers_.erase(easy);  // `transfer` is gone from here on

  // The file is unlinked as soon as the completion or delegate call returns, so the receiver has
  // to move or copy it within that call. With neither present it is deleted at once.
  delegateQueue_->async([task, completion = std::move(completion), delegate, response = std::move(response),
                         path = std::move(path)]() mutable {
    URL location = URL::fileURL(path);
    if (completion) {
      std::move(completion).run(location, response, std::nullopt);
      ::unlink(path.c_str());
    } else if (delegate) {
      delegate->didFinishDownloadingTo(*task, location);
      ::unlink(path.c_str());
      delegate->didCompleteWithError(*task, std::nullopt);
    } else {
      ::unlink(path.c_str());
    }
  });
}

// The common end of failed, cancelled and timed-out transfers. It erases the transfer, so callers
// must not touch their reference or an iterator to it afterwards.
void URLSessionEngine::failTransfer(Transfer& transfer, PlatformError error) {
  std::optional<URLResponse> response;
  // There is a response to report once a status line has arrived, as with a connection lost
  // halfway through the body.
  if (transfer.easy && transfer.status > 0) response = transfer.makeResponse();
  {
    std::lock_guard taskLock(transfer.task->mutex_);
    transfer.task->state_ = URLSessionDownloadTask::State::completed;
    transfer.task->response_ = response;
    transfer.task->error_ = error;
  }
  // Taken out before the erase below destroys the transfer they come from.
  auto task = transfer.task;
  auto completion = std::move(transfer.completion);
  auto delegate = delegate_;
  CURL* easy = transfer.easy;
  if (easy) curl_multi_remove_handle(multi_, easy);
  transfers_.erase(easy);  // closes and removes the temporary file

  delegateQueue_->async([task, completion = std::move(completion), delegate, response = std::move(response),
                         error = std::move(error)]() mutable {
    if (completion)
      std::move(completion).run(std::nullopt, response, error);
    else if (delegate)
      delegate->didCompleteWithError(*task, error);
  });
}

}  // namespace platform
