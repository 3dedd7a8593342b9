// StringEncoding: conversions between text and bytes.
//
// Text in the system is a std::string holding UTF-8. A conversion never
// falls back to a lossy form: bytes that are not valid in the encoding, or
// text that the encoding cannot hold, give nullopt.
//
// UTF-16 byte order, the same in every conversion:
//   - text to bytes writes a byte-order mark FF FE, then little-endian units;
//   - bytes to text honours a leading mark (FF FE little-endian, FE FF
//     big-endian) and drops it; bytes without a mark are read as
//     little-endian, so the pieces after the first of a file written here
//     decode as well;
//   - an odd number of bytes or an unpaired surrogate is not valid.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Data.h"
#include "platform/Result.h"
#include "platform/URL.h"

namespace platform {

enum class StringEncoding { ascii, utf8, utf16 };

// The encoding's readable name ("ASCII", "UTF-8", "UTF-16").
const char* encodingName(StringEncoding encoding);

std::optional<std::string> decodeString(const std::uint8_t* bytes, std::size_t size, StringEncoding encoding);
std::optional<std::string> decodeString(const Data& bytes, StringEncoding encoding);
std::optional<Data> encodeString(std::string_view text, StringEncoding encoding);

// How many of the leading `size` bytes end on a character boundary: the
// bytes after that are the start of a character whose rest is still to come
// (at most 3 for UTF-8; for UTF-16, an odd byte or a lone leading
// surrogate, read big-endian when `bigEndianUTF16`). Bytes that are invalid
// in themselves are counted in, so that decoding them fails. ASCII: `size`.
std::size_t wholeCharactersLength(const std::uint8_t* bytes, std::size_t size, StringEncoding encoding,
                                  bool bigEndianUTF16 = false);

// The conversions of readString and writeString, with their errors, for
// callers that read or write the bytes themselves.
Result<std::string> decodeFileString(const Data& bytes, const URL& url, StringEncoding encoding);
Result<Data> encodeFileString(std::string_view text, const URL& url, StringEncoding encoding);

// The whole file as text. Bytes that are not valid in the encoding fail with
// the domain "StringEncoding", code 261.
Result<std::string> readString(const URL& url, StringEncoding encoding);
// Writes text to the file in the encoding; text the encoding cannot hold
// fails with the domain "StringEncoding", code 517.
Status<> writeString(std::string_view text, const URL& url, StringEncoding encoding,
                     WriteOptions options = WriteOptions::none);

inline constexpr const char* stringEncodingErrorDomain = "StringEncoding";
inline constexpr std::int64_t fileReadInapplicableStringEncodingError = 261;
inline constexpr std::int64_t fileWriteInapplicableStringEncodingError = 517;

}  // namespace platform
