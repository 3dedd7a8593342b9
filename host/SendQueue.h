// SendQueue: the messages waiting to go out on one WebSocket, bounded.
//
// push() is called by the bridge (any thread, possibly while it holds its own
// locks), so it only appends. It refuses a message that would take the queue
// past its byte or message limit; the transport then closes the connection
// instead of letting a slow or vanished browser grow the host's memory. The
// writer takes messages from the front. Thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace host {

class SendQueue {
 public:
  struct Limits {
    std::size_t maxBytes = std::size_t(320) << 20;  // a 100 MB Base64 answer fits with room to spare
    std::size_t maxMessages = 65536;
  };

  enum class PushResult { queued, queuedStartWriter, overflow, closed };

  explicit SendQueue(Limits limits) : limits_(limits) {}

  // Appends a message. queuedStartWriter tells the caller that no writer is
  // running and one must be started (the writer then owns the queue until
  // take() returns nothing).
  PushResult push(std::string message);
  // The next message for the running writer, or nothing (the writer stops).
  std::optional<std::string> take();
  // Drops everything and refuses further messages.
  void close();

  std::size_t queuedBytes() const;

 private:
  Limits limits_;
  mutable std::mutex mutex_;
  std::deque<std::string> messages_;
  std::size_t bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace host
