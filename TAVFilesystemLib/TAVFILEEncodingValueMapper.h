// TAVFILEEncodingValueMapper: content, as raw bytes or as text with the
// encoding it was read in or is to be written in. A read yields the case
// that matches the TAVFILEEncoding asked for; a write chooses its conversion
// by the case. No equality of its own.
#pragma once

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
  using Case = std::variant<ByteBuffer, String>;

  static TAVFILEEncodingValueMapper byteBuffer(platform::Data value) {
    return TAVFILEEncodingValueMapper(ByteBuffer{std::move(value)});
  }
  static TAVFILEEncodingValueMapper string(TAVFILEStringEncoding encoding, std::string value) {
    return TAVFILEEncodingValueMapper(String{encoding, std::move(value)});
  }

  const Case& value() const& { return value_; }
  Case&& value() && { return std::move(value_); }
  const ByteBuffer* byteBufferCase() const { return std::get_if<ByteBuffer>(&value_); }
  const String* stringCase() const { return std::get_if<String>(&value_); }

 private:
  explicit TAVFILEEncodingValueMapper(Case value) : value_(std::move(value)) {}
  Case value_;
};
