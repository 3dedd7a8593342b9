// Base64Encoder: the Base64 text of bytes that arrive in pieces of any size,
// the same text Base64::encode gives for all of them at once.
//
// reserve() sizes the text for the bytes still to come (so that a large
// text is allocated once); add() encodes every whole group of three bytes
// and keeps up to two for the next piece; finish() encodes those with
// padding and hands the text over. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bridge {

class Base64Encoder {
 public:
  void reserve(std::size_t byteCount);
  void add(const void* data, std::size_t size);
  std::string finish() &&;

 private:
  std::string text_;
  std::uint8_t pending_[2] = {0, 0};
  std::size_t pendingCount_ = 0;
};

}  // namespace bridge
