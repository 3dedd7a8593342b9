// SendQueue: the messages waiting to go out on one connection, with its
// byte budget.
//
// Every byte the connection holds is counted: messages queued and the one
// being written, until the writer reports it written. A message is a list
// of pieces written one after the other (a large answer's data is a piece
// of its own, never copied into its envelope).
//
// Backpressure, not disconnection: while the connection holds budgetBytes
// or more (hasRoom() false) its transport reads no further calls from it,
// and waitForRoom(below) blocks a stream of answers (a chunked read) until
// the connection holds less than `below` (a couple of its chunks) and its
// budget, so that the stream runs only a little ahead of its reader. Answers to calls already read are pushed with Admission::always
// and accepted whatever their size. Other messages (events, broadcasts,
// errors, pushed while the bridge may hold its lock) are pushed with
// Admission::withinLimits and refused past the hard limits (maxBytes of
// such messages queued, maxMessages in all); the transport then closes the
// connection. The transport
// also closes a connection whose reader has taken nothing for the stall
// time: stalled() says so, from the time of the writer's last progress.
//
// push() only appends (it may run under the bridge's locks). The writer takes
// messages from the front. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace host {

class SendQueue {
 public:
  struct Limits {
    // Calls wait (are not read) while the connection holds this much.
    std::size_t budgetBytes = std::size_t(64) << 20;
    // Messages that are not answers are refused past these (bytes of them
    // queued, messages of any kind queued).
    std::size_t maxBytes = std::size_t(320) << 20;
    std::size_t maxMessages = 65536;
  };
  using Message = std::vector<std::string>;

  enum class Admission { always, withinLimits };
  enum class PushResult { queued, queuedStartWriter, overflow, closed };

  explicit SendQueue(Limits limits, platform::TimePoint now = {}) : limits_(limits), lastProgress_(now) {}

  // Appends a message. queuedStartWriter tells the caller that no writer is
  // running and one must be started (the writer then owns the queue until
  // take() returns nothing).
  PushResult push(Message message, Admission admission, platform::TimePoint now = {});
  PushResult push(std::string message, Admission admission = Admission::withinLimits, platform::TimePoint now = {});
  // The next message for the running writer, or nothing (the writer stops).
  // Its bytes stay counted until written() reports them.
  std::optional<Message> take();
  // The writer has handed `bytes` of the taken message to the peer.
  void written(std::size_t bytes, platform::TimePoint now = {});
  // True while the connection holds less than its budget (or has closed).
  bool hasRoom() const;
  // Blocks until the connection holds less than its budget and less than
  // `below`; false once closed.
  bool waitForRoom(std::size_t below = SIZE_MAX);
  enum class Room { available, closed, full };
  // The same, for at most `timeout` (full when it passes without room).
  Room waitForRoom(platform::Duration timeout, std::size_t below = SIZE_MAX);
  // Drops everything, refuses further messages and wakes every waiter.
  void close();
  bool isClosed() const;

  // True when bytes have been waiting and the writer has made no progress
  // for `stallTime` (progress: a write, or the queue turning non-empty).
  bool stalled(platform::TimePoint now, platform::Duration stallTime) const;

  // Queued bytes plus the bytes of the message being written.
  std::size_t heldBytes() const;
  std::size_t queuedBytes() const { return heldBytes(); }

 private:
  Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  struct Entry {
    Message message;
    std::size_t size;
    Admission admission;
  };
  std::deque<Entry> messages_;
  std::size_t otherQueued_ = 0;  // bytes of queued messages pushed withinLimits
  std::size_t held_ = 0;
  platform::TimePoint lastProgress_;
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace host
