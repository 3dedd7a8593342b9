#include "host/StdioTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "bridge/BridgeJson.h"
#include "bridge/BridgeLog.h"
#include "bridge/PieceBufferPool.h"
#include "host/LineReader.h"

namespace host {

// The connection as the router sees it, and the writer thread behind it.
class StdioTransport::Output : public bridge::Connection {
 public:
  Output(std::FILE* output, const StdioSettings& settings)
      : queue_(settings.sendLimits, platform::SystemClock::shared()->now()), stallTime_(settings.stallTime) {
    std::fflush(output);
    fd_ = fileno(output);
    // A pipe is written through a non-blocking descriptor of its own (the
    // shared one keeps its flags), so that a reader that stops reading is
    // noticed. Other outputs (files, terminals) are written as they are.
    struct stat status {};
    if (fstat(fd_, &status) == 0 && S_ISFIFO(status.st_mode)) {
      std::string path = "/proc/self/fd/" + std::to_string(fd_);
      int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (own >= 0) {
        fd_ = own;
        ownFd_ = true;
      }
    }
    writer_ = std::thread([this] { writeLoop(); });
  }
  ~Output() override {
    finish(drainTimeout);
    if (ownFd_) ::close(fd_);
  }

  void setOnStall(std::function<void()> onStall) {
    std::lock_guard lock(mutex_);
    onStall_ = std::move(onStall);
  }

  void send(std::string message) override { push(SendQueue::Message{std::move(message)}, SendQueue::Admission::withinLimits); }
  void sendPieces(std::vector<std::string> pieces) override {
    push(std::move(pieces), SendQueue::Admission::always);
  }
  bool waitForRoom(std::size_t below) override { return queue_.waitForRoom(below); }
  void callStarted() override {
    std::lock_guard lock(mutex_);
    ++building_;
  }
  void callSettled() override {
    std::lock_guard lock(mutex_);
    --building_;
    settled_.notify_all();
  }

  // Backpressure before the next line is taken: room in the queue, then
  // fewer than `limit` answers being built (or `wait` passed).
  void waitToRead(std::size_t limit, platform::Duration wait) {
    (void)queue_.waitForRoom();
    std::unique_lock lock(mutex_);
    settled_.wait_for(lock, wait, [&] { return building_ < limit; });
  }

  // Writes what is queued, then stops the writer (see finishWriting()).
  void finish(platform::Duration timeout) {
    bool done = false;
    {
      std::unique_lock lock(mutex_);
      if (!writer_.joinable()) return;
      stopping_ = true;
      wake_.notify_all();
      auto clock = platform::SystemClock::shared();
      while (!writerDone_) {
        wake_.wait_for(lock, std::chrono::milliseconds(50));
        if (!writerDone_ && queue_.stalled(clock->now(), timeout)) break;
      }
      if (!writerDone_) {
        abandoned_ = true;
        queue_.close();
      }
      done = writerDone_;  // decided under the lock: an abandoned writer may still finish later
    }
    if (done)
      writer_.join();
    else
      writer_.detach();  // blocked on a descriptor that will never drain; the process is ending
  }

 private:
  void push(SendQueue::Message message, SendQueue::Admission admission) {
    message.emplace_back("\n");
    switch (queue_.push(std::move(message), admission, platform::SystemClock::shared()->now())) {
      case SendQueue::PushResult::queued:
      case SendQueue::PushResult::closed:
        return;
      case SendQueue::PushResult::queuedStartWriter: {
        std::lock_guard lock(mutex_);
        pending_ = true;
        wake_.notify_all();
        return;
      }
      case SendQueue::PushResult::overflow:
        bridge::BridgeLog::print("gangway-host: standard output is not being read; the connection is closed");
        closeConnection();
        return;
    }
  }

  void closeConnection() {
    // On a thread of its own: the router may hold its lock while it sends.
    if (closing_.exchange(true)) return;
    std::function<void()> onStall;
    {
      std::lock_guard lock(mutex_);
      onStall = onStall_;
    }
    if (onStall) std::thread(std::move(onStall)).detach();
  }

  void writeLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return pending_ || stopping_; });
      bool stop = stopping_ && !pending_;
      pending_ = false;
      lock.unlock();
      while (auto message = queue_.take()) {
        if (!write(*message)) {
          queue_.close();
          break;
        }
      }
      lock.lock();
      if (stop || (stopping_ && !pending_)) break;
    }
    writerDone_ = true;
    wake_.notify_all();
  }

  // Writes one message, its pieces gathered; false when the output has
  // failed or stalled.
  bool write(SendQueue::Message& message) {
    std::size_t piece = 0, offset = 0;
    auto clock = platform::SystemClock::shared();
    while (piece < message.size()) {
      iovec vectors[16];
      int count = 0;
      for (std::size_t i = piece; i < message.size() && count < 16; ++i, ++count) {
        std::size_t skip = i == piece ? offset : 0;
        vectors[count].iov_base = message[i].data() + skip;
        vectors[count].iov_len = message[i].size() - skip;
      }
      ssize_t written = ::writev(fd_, vectors, count);
      if (written < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (abandoned_) return false;
        if (queue_.stalled(clock->now(), stallTime_)) {
          bridge::BridgeLog::print("gangway-host: standard output has taken nothing for",
                                   std::chrono::duration_cast<std::chrono::milliseconds>(stallTime_).count(),
                                   "ms; the connection is closed");
          closeConnection();
          return false;
        }
        pollfd waitFor{fd_, POLLOUT, 0};
        (void)::poll(&waitFor, 1, 100);
        continue;
      }
      std::size_t left = static_cast<std::size_t>(written);
      while (piece < message.size() && left >= message[piece].size() - offset) {
        left -= message[piece].size() - offset;
        // A written piece goes at once (a large answer is not held twice),
        // back to its pool if it has one, before the room it leaves wakes
        // the stream that will want it.
        bridge::PieceBufferPool::giveBack(std::move(message[piece]));
        std::string().swap(message[piece]);
        ++piece;
        offset = 0;
      }
      offset += left;
      queue_.written(static_cast<std::size_t>(written), clock->now());
    }
    return true;
  }

  SendQueue queue_;
  platform::Duration stallTime_;
  int fd_ = -1;
  bool ownFd_ = false;
  std::function<void()> onStall_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> abandoned_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable settled_;
  std::size_t building_ = 0;
  bool pending_ = false, stopping_ = false, writerDone_ = false;
  std::thread writer_;
};

StdioTransport::StdioTransport(bridge::BridgeRouter& router, std::FILE* input, std::FILE* output,
                               StdioSettings settings)
    : router_(router), input_(input), settings_(settings), output_(std::make_shared<Output>(output, settings_)) {}

StdioTransport::~StdioTransport() {
  if (reader_.joinable()) reader_.join();
  finishWriting();
}

void StdioTransport::start(std::function<void()> onFinished) {
  onFinished_ = std::move(onFinished);
  connection_ = router_.open(output_);
  output_->setOnStall([&router = router_, id = connection_] { router.close(id); });
  reader_ = std::thread([this] { readLoop(); });
}

void StdioTransport::finishWriting() { output_->finish(drainTimeout); }

namespace {

// The line without its '\r'; nothing when it is blank (blank lines carry
// nothing).
std::optional<std::string_view> messageOf(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
  return line;
}

}  // namespace

void StdioTransport::handleLine(std::string_view line) {
  auto message = messageOf(line);
  if (!message) return;
  // Backpressure: no further call is taken while the answers wait.
  output_->waitToRead(settings_.answersInProgressLimit, settings_.answersInProgressWait);
  router_.receive(connection_, *message);
}

void StdioTransport::handleOwnedLine(LineReader::OwnedLine line) {
  auto message = messageOf(std::string_view(line.text, line.size));
  if (!message) return;
  output_->waitToRead(settings_.answersInProgressLimit, settings_.answersInProgressWait);
  // Parsed inside its own block: its large strings stay there.
  std::shared_ptr<char> owner(line.block.release(), &std::free);
  router_.receive(connection_, std::move(owner), line.text, message->size());
}

void StdioTransport::readLoop() {
  const int fd = fileno(input_);
  // A larger pipe lets a large message arrive in fewer, larger reads.
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode))
    (void)fcntl(fd, F_SETPIPE_SZ, static_cast<int>(LineReader::largeRead));
  LineReader lines(
      settings_.maxMessageBytes, settings_.largeMessageBytes, [this](std::string_view line) { handleLine(line); },
      [this](std::size_t skipped) {
        output_->send(bridge::toJson(bridge::BridgeObject{
            {"type", "error"},
            {"message", "Message of " + std::to_string(skipped) + " bytes is larger than the limit of " +
                            std::to_string(settings_.maxMessageBytes) + " bytes"}}));
      },
      [this](LineReader::OwnedLine line) { handleOwnedLine(std::move(line)); });
  for (;;) {
    char* into = lines.space();
    ssize_t got = ::read(fd, into, lines.spaceSize());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    lines.received(static_cast<std::size_t>(got));
  }
  lines.finish();  // a last line without its newline
  if (!router_.waitUntilNoOpenCalls(drainTimeout))
    bridge::BridgeLog::print("gangway-host:", router_.openCallCount(), "call(s) still open at end of input; exiting");
  if (onFinished_) onFinished_();
}

}  // namespace host
