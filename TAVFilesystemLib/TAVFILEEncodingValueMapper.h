// TAVFILEEncodingValueMapper: content, as raw bytes or as text with the
// encoding it was read in or is to be written in. A read yields the case
// that matches the TAVFILEEncoding asked for (ByteBuffer or String); a write
// chooses its conversion by the case. Bytes decoded from text inside the
// text's own storage are the ByteBufferInText case, so that content that
// arrives as Base64 reaches the write without another copy; a write takes
// it as it takes a ByteBuffer. No equality of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "TAVFilesystemLib/TAVFILEStringEncoding.h"
#include "platform/Data.h"

class TAVFILEEncodingValueMapper {
 public:
  struct ByteBuffer {
    platform::Data value;
  };
  struct String {
    TAVFILEStringEncoding encoding;
    std::string value;
  };
  // `size` bytes at `data`, inside storage that `owner` keeps alive.
  struct ByteBufferInText {
    std::shared_ptr<const void> owner;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
  };
  using Case = std::variant<ByteBuffer, String, ByteBufferInText>;

  static TAVFILEEncodingValueMapper byteBuffer(platform::Data value) {
    return TAVFILEEncodingValueMapper(ByteBuffer{std::move(value)});
  }
  // The bytes of `storage`, one per char.
  static TAVFILEEncodingValueMapper byteBufferInText(std::string storage) {
    auto held = std::make_shared<const std::string>(std::move(storage));
    auto* data = reinterpret_cast<const std::uint8_t*>(held->data());
    std::size_t size = held->size();
    return byteBufferInText(std::move(held), data, size);
  }
  static TAVFILEEncodingValueMapper byteBufferInText(std::shared_ptr<const void> owner, const std::uint8_t* data,
                                                     std::size_t size) {
    return TAVFILEEncodingValueMapper(ByteBufferInText{std::move(owner), data, size});
  }
  static TAVFILEEncodingValueMapper string(TAVFILEStringEncoding encoding, std::string value) {
    return TAVFILEEncodingValueMapper(String{encoding, std::move(value)});
  }

  const Case& value() const& { return value_; }
  Case&& value() && { return std::move(value_); }
  const ByteBuffer* byteBufferCase() const { return std::get_if<ByteBuffer>(&value_); }
  const String* stringCase() const { return std::get_if<String>(&value_); }
  // The bytes of either byte case, without copying; nullopt for String.
  std::optional<platform::ByteView> bytes() const {
    if (const auto* buffer = byteBufferCase()) return platform::ByteView(buffer->value);
    if (const auto* inText = std::get_if<ByteBufferInText>(&value_))
      return platform::ByteView(inText->data, inText->size);
    return std::nullopt;
  }

 private:
  explicit TAVFILEEncodingValueMapper(Case value) : value_(std::move(value)) {}
  Case value_;
};
