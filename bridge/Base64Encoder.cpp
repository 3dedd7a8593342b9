#include "bridge/Base64Encoder.h"

#include "bridge/Base64.h"
#include "platform/MemoryAdvice.h"

namespace bridge {

void Base64Encoder::reserve(std::size_t byteCount) {
  // A count whose text could not be held is left to fail where it is added.
  if (byteCount > text_.max_size() / 4 * 3 - text_.size()) return;
  std::size_t length = text_.size() + Base64::encodedLength(pendingCount_ + byteCount);
  if (length <= text_.capacity()) return;
  text_.reserve(length);
  platform::MemoryAdvice::willFillLargeBuffer(text_.data() + text_.size(), text_.capacity() - text_.size());
}

void Base64Encoder::add(const void* data, std::size_t size) {
  auto* bytes = static_cast<const std::uint8_t*>(data);
  // Complete the group left open by the previous piece.
  if (pendingCount_ > 0) {
    std::uint8_t group[3] = {pending_[0], pending_[1], 0};
    while (pendingCount_ < 3 && size > 0) {
      group[pendingCount_++] = *bytes++;
      --size;
    }
    if (pendingCount_ < 3) {
      pending_[0] = group[0];
      pending_[1] = group[1];
      return;
    }
    Base64::append(text_, group, 3);
    pendingCount_ = 0;
  }
  std::size_t whole = size - size % 3;
  Base64::append(text_, bytes, whole);
  for (std::size_t i = whole; i < size; ++i) pending_[pendingCount_++] = bytes[i];
}

std::string Base64Encoder::finish() && {
  Base64::append(text_, pending_, pendingCount_);
  pendingCount_ = 0;
  return std::move(text_);
}

}  // namespace bridge
