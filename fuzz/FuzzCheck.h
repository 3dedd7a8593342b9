// FuzzCheck: the oracle's assertion in the fuzz targets. A broken property
// prints what was expected and aborts, which libFuzzer records as a finding
// (the input is saved as crash-*). Never compiled out.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzcheck {

[[noreturn]] inline void fail(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: oracle broken: %s\n  %s\n", file, line, condition, detail.c_str());
  std::abort();
}

// Printable form of fuzz bytes for the report: escapes controls and bytes
// above 0x7e, cut after 300 characters.
inline std::string show(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (out.size() > 300) return out + "...";
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// The value of a hexadecimal digit, -1 for any other character; for the
// targets' own reference parsers, which stay independent of the code tested.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace fuzzcheck

#define FUZZ_CHECK(condition, detail) \
  do {                                \
    if (!(condition)) ::fuzzcheck::fail(__FILE__, __LINE__, #condition, (detail)); \
  } while (0)
