/*
 * Walks the text once, byte by byte, copying what may stand in a URL and writing any other byte as
 * % and two hex digits.
 */
#include "host/TypedUrl.h"

#include <cctype>
#include <cstring>

namespace host {
namespace {

// RFC 3986 reserved and unreserved characters.
bool keptAsIs(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  // strchr also matches the zero that ends its string, so without the first test a NUL byte would
  // pass unescaped.
  return c != '\0' && std::strchr("-._~:/?#[]@!$&'()*+,;=", c) != nullptr;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string encodeTypedUrl(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text: "%20" is kept, while the end of "50%" becomes "%25".
    bool escape = c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]);
    if (keptAsIs(c) || escape) {
      out += c;
      continue;
    }
    auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  }
  return out;
}

}  // namespace host
