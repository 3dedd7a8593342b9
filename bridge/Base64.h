// Base64: the bridge's conversion of binary content to and from text.
//
// Binary content crosses the bridge as standard Base64 (RFC 4648 alphabet,
// "=" padding) without line breaks. encode() writes that form; decode()
// reads it back; decodeTextOrDataURL() also accepts a data URL whose payload
// is Base64 ("data:[type][;params];base64,PAYLOAD"). Anything else decodes
// to no bytes (nullopt).
//
// Accepted Base64 text: characters of the standard alphabet only, with the
// final group either padded with "=" to four characters or left unpadded
// (two or three characters). Blanks, line breaks, the URL-safe alphabet and
// stray padding are refused. The empty text decodes to zero bytes.
//
// All functions are pure and thread-safe, handle any input without reading
// outside it, and process several bytes per step through lookup tables:
// they sit on the path of every binary read and write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

class Base64 {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // Length of the encoded text of `size` bytes (a multiple of 4).
  static constexpr std::size_t encodedLength(std::size_t size) { return (size + 2) / 3 * 4; }

  static std::string encode(const void* data, std::size_t size);
  static std::string encode(std::string_view bytes) { return encode(bytes.data(), bytes.size()); }
  static std::string encode(const Bytes& bytes) { return encode(bytes.data(), bytes.size()); }
  // Writes encodedLength(size) characters to `out` (no terminator).
  static void encodeInto(const void* data, std::size_t size, char* out);
  // Appends the encoded text of `bytes` to `out`.
  static void append(std::string& out, const void* data, std::size_t size);

  // Plain Base64 text to bytes; nullopt when the text is not Base64.
  static std::optional<Bytes> decode(std::string_view text);
  // Plain Base64 text or a Base64 data URL to bytes; nullopt for anything else.
  static std::optional<Bytes> decodeTextOrDataURL(std::string_view text);

  // As decode() and decodeTextOrDataURL(), but inside the text's own
  // storage (bytes are never more than the characters they come from): on
  // success `text` holds the bytes, shortened to their count, in the buffer
  // it had (a percent-escaped data URL payload apart, decoded in a buffer
  // of its own). Accepts and refuses exactly what the copying forms do; on
  // refusal `text` is left holding unspecified bytes.
  static bool decodeInPlace(std::string& text);
  static bool decodeTextOrDataURLInPlace(std::string& text);
  // The same for the `size` characters at `text`: the bytes are written
  // from `text` on; their count, or nullopt when the text does not decode.
  static std::optional<std::size_t> decodeInPlace(char* text, std::size_t size);
  static std::optional<std::size_t> decodeTextOrDataURLInPlace(char* text, std::size_t size);
};

}  // namespace bridge
