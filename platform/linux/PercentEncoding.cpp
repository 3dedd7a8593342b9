/*
 * Turns text into percent-encoded URL text and back, working on bytes, so a character beyond ASCII
 * becomes several escapes. Decoding gives nothing unless each escape is complete and the resulting
 * bytes pass the UTF-8 check.
 */
#include "platform/PercentEncoding.h"

namespace platform {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool isAllowed(unsigned char c, URLCharacterSet set) {
  switch (set) {
    // The delimiters a whole query needs stay as they are; in a single component they are encoded,
    // so a value holding "&" or "=" cannot split the query.
    case URLCharacterSet::query:
      if (isUnreserved(c)) return true;
      switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
        case ';': case '=': case ':': case '@': case '/': case '?':
          return true;
        default:
          return false;
      }
    case URLCharacterSet::queryComponent:
      return isUnreserved(c);
  }
  return false;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    // The lead byte's high bits give the number of continuation bytes: 0xC3 >> 5 is 6, so one
    // follows.
    if (c < 0x80) extra = 0;
    else if ((c >> 5) == 0x6) extra = 1;
    else if ((c >> 4) == 0xE) extra = 2;
    else if ((c >> 3) == 0x1E) extra = 3;
    else return false;
    // Stops a sequence cut off by the end of the text before its missing bytes are read.
    if (text.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string addingPercentEncoding(std::string_view text, URLCharacterSet allowed) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (isAllowed(c, allowed)) {
      out += ch;
    } else {
      out += '%';
      // The high half comes first: 0xE9 becomes "%E9".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> removingPercentEncoding(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. A "+" is left alone, not read as a space.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace platform
