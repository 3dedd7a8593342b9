// Base64 and Base64 data URLs. Properties:
//   - decode(encode(x)) == x, for plain text and inside a data URL, and the
//     encoder fed the same bytes in pieces writes the same text;
//   - decode() accepts exactly what a plain reference decoder of the
//     documented form accepts (standard alphabet, the last group padded to
//     four characters or left as two or three, nothing else) and gives the
//     same bytes, so what is refused stays refused;
//   - decodeTextOrDataURL() agrees with the reference on data URLs
//     ("data:" in any case, a header ending in ";base64", a percent-encoded
//     payload) and is decode() on anything else;
//   - the in-place forms give exactly what the copying forms give.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/Base64.h"
#include "bridge/Base64Encoder.h"
#include "fuzz/FuzzCheck.h"

using bridge::Base64;

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<Base64::Bytes> referenceDecode(std::string_view text) {
  if (text.size() % 4 == 0 && !text.empty()) {
    if (text.substr(text.size() - 2) == "==")
      text.remove_suffix(2);
    else if (text.back() == '=')
      text.remove_suffix(1);
  }
  if (text.size() % 4 == 1) return std::nullopt;
  Base64::Bytes out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int value = sextet(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
      bits &= (1u << count) - 1;
    }
  }
  return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

using fuzzcheck::hexValue;

std::optional<std::string> referencePercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
    } else if (i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<Base64::Bytes> referenceTextOrDataURL(std::string_view text) {
  if (!startsWithNoCase(text, "data:")) return referenceDecode(text);
  std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = text.substr(5, comma - 5);
  if (header.size() < 7 || !startsWithNoCase(header.substr(header.size() - 7), ";base64")) return std::nullopt;
  auto payload = referencePercentDecode(text.substr(comma + 1));
  if (!payload) return std::nullopt;
  return referenceDecode(*payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Base64::Bytes bytes(data, data + size);

  std::string encoded = Base64::encode(data, size);
  FUZZ_CHECK(encoded.size() == Base64::encodedLength(size), "encoded length");
  FUZZ_CHECK(Base64::decode(encoded) == bytes, "decode(encode(x)) != x for " + fuzzcheck::show(text));
  FUZZ_CHECK(Base64::decodeTextOrDataURL("data:application/octet-stream;base64," + encoded) == bytes,
             "a data URL of encode(x) does not decode to x");

  // The same bytes in pieces: piece lengths taken from the bytes themselves.
  bridge::Base64Encoder pieces;
  pieces.reserve(size);
  for (std::size_t at = 0; at < size;) {
    std::size_t length = std::min<std::size_t>(size - at, 1 + data[at] % 7);
    pieces.add(data + at, length);
    at += length;
  }
  FUZZ_CHECK(std::move(pieces).finish() == encoded, "the encoder in pieces differs from encode()");

  auto decoded = Base64::decode(text);
  auto expected = referenceDecode(text);
  FUZZ_CHECK(decoded.has_value() == expected.has_value(),
             std::string(decoded ? "accepted" : "refused") + " against the reference: " + fuzzcheck::show(text));
  FUZZ_CHECK(decoded == expected, "decoded bytes differ from the reference: " + fuzzcheck::show(text));
  if (decoded) FUZZ_CHECK(Base64::decode(Base64::encode(*decoded)) == decoded, "re-encoding changes the bytes");

  auto viaURL = Base64::decodeTextOrDataURL(text);
  auto expectedURL = referenceTextOrDataURL(text);
  FUZZ_CHECK(viaURL.has_value() == expectedURL.has_value(),
             std::string(viaURL ? "accepted" : "refused") + " data URL against the reference: " + fuzzcheck::show(text));
  FUZZ_CHECK(viaURL == expectedURL, "data URL bytes differ from the reference: " + fuzzcheck::show(text));

  auto inPlace = [](std::string buffer, bool (*decode)(std::string&)) -> std::optional<Base64::Bytes> {
    if (!decode(buffer)) return std::nullopt;
    return Base64::Bytes(buffer.begin(), buffer.end());
  };
  FUZZ_CHECK(inPlace(std::string(text), &Base64::decodeInPlace) == decoded,
             "in-place decoding differs from decode(): " + fuzzcheck::show(text));
  FUZZ_CHECK(inPlace(std::string(text), &Base64::decodeTextOrDataURLInPlace) == viaURL,
             "in-place decoding differs from decodeTextOrDataURL(): " + fuzzcheck::show(text));
  return 0;
}
