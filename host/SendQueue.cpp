/*
 * Holds outgoing messages for a single writer under one mutex. push() appends and says when to
 * start a writer, take() hands over the front message, and written() then frees its bytes and
 * wakes the waiters. Two byte counts are kept: held_ falls in written(), otherQueued_ already in
 * take(). Closing, by close() or an overflow, is final.
 */
#include "host/SendQueue.h"

namespace host {

namespace {
std::size_t sizeOf(const SendQueue::Message& message) {
  std::size_t size = 0;
  for (auto& piece : message) size += piece.size();
  return size;
}
}  // namespace

SendQueue::PushResult SendQueue::push(std::string message, Admission admission, platform::TimePoint now) {
  Message pieces;
  pieces.push_back(std::move(message));
  return push(std::move(pieces), admission, now);
}

SendQueue::PushResult SendQueue::push(Message message, Admission admission, platform::TimePoint now) {
  std::lock_guard lock(mutex_);
  if (closed_) return PushResult::closed;
  std::size_t size = sizeOf(message);
  // Bytes pushed with always do not count towards maxBytes, but those messages do fill
  // maxMessages. With the default 320 MiB, 319 MiB queued plus a 2 MiB event overflows; an answer
  // of any size skips the test.
  if (admission == Admission::withinLimits &&
      (messages_.size() + 1 > limits_.maxMessages || otherQueued_ + size > limits_.maxBytes)) {
    closed_ = true;
    messages_.clear();
    held_ = otherQueued_ = 0;
    room_.notify_all();
    return PushResult::overflow;
  }
  if (held_ == 0) lastProgress_ = now;  // the stall clock starts when bytes start waiting
  held_ += size;
  if (admission == Admission::withinLimits) otherQueued_ += size;
  messages_.push_back(Entry{std::move(message), size, admission});
  if (writing_) return PushResult::queued;
  writing_ = true;
  return PushResult::queuedStartWriter;
}

std::optional<SendQueue::Message> SendQueue::take() {
  std::lock_guard lock(mutex_);
  if (closed_ || messages_.empty()) {
    // Cleared under the same lock as the emptiness test, so a push() just after it sees no writer
    // and asks for one; no message is left stranded.
    writing_ = false;
    return std::nullopt;
  }
  Entry entry = std::move(messages_.front());
  messages_.pop_front();
  if (entry.admission == Admission::withinLimits) otherQueued_ -= entry.size;
  return std::move(entry.message);
}

void SendQueue::written(std::size_t bytes, platform::TimePoint now) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  held_ -= std::min(bytes, held_);
  lastProgress_ = now;
  room_.notify_all();  // waiters may wait for less than the budget
}

bool SendQueue::hasRoom() const {
  std::lock_guard lock(mutex_);
  return closed_ || held_ < limits_.budgetBytes;
}

bool SendQueue::waitForRoom(std::size_t below) {
  // The smaller limit wins: 8 MiB asked of a 64 MiB budget waits for less than 8 MiB. With a below
  // of 0 only closing ends the wait.
  const std::size_t limit = std::min(below, limits_.budgetBytes);
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return closed_ || held_ < limit; });
  return !closed_;
}

SendQueue::Room SendQueue::waitForRoom(platform::Duration timeout, std::size_t below) {
  const std::size_t limit = std::min(below, limits_.budgetBytes);
  std::unique_lock lock(mutex_);
  bool done = room_.wait_for(lock, timeout, [&] { return closed_ || held_ < limit; });
  // Checked first: closing also satisfies the wait, so done alone would read as room.
  if (closed_) return Room::closed;
  return done ? Room::available : Room::full;
}

void SendQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  messages_.clear();
  held_ = otherQueued_ = 0;
  room_.notify_all();
}

bool SendQueue::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool SendQueue::stalled(platform::TimePoint now, platform::Duration stallTime) const {
  std::lock_guard lock(mutex_);
  return !closed_ && held_ > 0 && now - lastProgress_ >= stallTime;
}

std::size_t SendQueue::heldBytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace host
