// TAVFILEEncoding: how content is to be read, as text in an encoding or as
// raw bytes. Equality compares the case and, for string, the encoding.
#pragma once

#include <optional>
#include <variant>

#include "TAVFilesystemLib/TAVFILEStringEncoding.h"

class TAVFILEEncoding {
 public:
  struct String {
    TAVFILEStringEncoding encoding;
    bool operator==(const String&) const = default;
  };
  struct ByteBuffer {
    bool operator==(const ByteBuffer&) const = default;
  };
  using Case = std::variant<String, ByteBuffer>;

  static TAVFILEEncoding string(TAVFILEStringEncoding encoding) { return TAVFILEEncoding(String{encoding}); }
  static TAVFILEEncoding byteBuffer() { return TAVFILEEncoding(ByteBuffer{}); }

  const Case& value() const { return value_; }
  // The encoding of the string case, nullopt for byteBuffer.
  std::optional<TAVFILEStringEncoding> stringEncoding() const {
    if (const auto* s = std::get_if<String>(&value_)) return s->encoding;
    return std::nullopt;
  }
  bool operator==(const TAVFILEEncoding&) const = default;

 private:
  explicit TAVFILEEncoding(Case value) : value_(value) {}
  Case value_;
};
