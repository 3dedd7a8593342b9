#include "host/SendQueue.h"

namespace host {

SendQueue::PushResult SendQueue::push(std::string message) {
  std::lock_guard lock(mutex_);
  if (closed_) return PushResult::closed;
  if (messages_.size() + 1 > limits_.maxMessages || bytes_ + message.size() > limits_.maxBytes) {
    closed_ = true;
    messages_.clear();
    bytes_ = 0;
    return PushResult::overflow;
  }
  bytes_ += message.size();
  messages_.push_back(std::move(message));
  if (writing_) return PushResult::queued;
  writing_ = true;
  return PushResult::queuedStartWriter;
}

std::optional<std::string> SendQueue::take() {
  std::lock_guard lock(mutex_);
  if (closed_ || messages_.empty()) {
    writing_ = false;
    return std::nullopt;
  }
  std::string message = std::move(messages_.front());
  messages_.pop_front();
  bytes_ -= message.size();
  return message;
}

void SendQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  messages_.clear();
  bytes_ = 0;
}

std::size_t SendQueue::queuedBytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace host
