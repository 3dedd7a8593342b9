// URL parsing, printing and percent-encoding. Properties:
//   - percentDecode agrees with a plain reference decoder (same bytes, same
//     refusals: "%" not followed by two hexadecimal digits);
//   - percentDecode(percentEncode(x, set)) == x for every set, and the
//     encoded text holds only that set's characters and "%XX" escapes;
//   - every URL the type hands out (parsed, file URL of any path, appended,
//     shortened, standardized) prints text that parses back to the same URL;
//   - the file URL of an absolute path decodes back to that path;
//   - standardizing twice changes nothing more than standardizing once.
// The input is one text; up to its first newline it is also the base URL,
// the rest a path component to append.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/URL.h"

using platform::PathKind;
using platform::PercentEncodingSet;
using platform::URL;

namespace {

using fuzzcheck::hexValue;

std::optional<std::string> referenceDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return std::nullopt;
    out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    i += 2;
  }
  return out;
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool allowedIn(PercentEncodingSet set, unsigned char c) {
  static constexpr std::string_view subDelims = "!$&'()*+,;=";
  bool path = unreserved(c) || subDelims.find(static_cast<char>(c)) != std::string_view::npos || c == ':' ||
              c == '@' || c == '/';
  switch (set) {
    case PercentEncodingSet::pathAllowed:
      return path;
    case PercentEncodingSet::queryAllowed:
    case PercentEncodingSet::fragmentAllowed:
      return path || c == '?';
    case PercentEncodingSet::unreserved:
      return unreserved(c);
  }
  return false;
}

void checkStable(const URL& url, const std::string& how) {
  auto again = URL::parse(url.absoluteString());
  FUZZ_CHECK(again.has_value(), how + " printed text that does not parse: " + fuzzcheck::show(url.absoluteString()));
  FUZZ_CHECK(*again == url, how + " does not parse back to itself: " + fuzzcheck::show(url.absoluteString()));
  FUZZ_CHECK(again->scheme() == url.scheme() && again->host() == url.host() && again->path() == url.path() &&
                 again->query() == url.query(),
             how + " parts change on parsing: " + fuzzcheck::show(url.absoluteString()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto decoded = platform::percentDecode(text);
  FUZZ_CHECK(decoded == referenceDecode(text), "percentDecode differs from the reference: " + fuzzcheck::show(text));

  for (auto set : {PercentEncodingSet::pathAllowed, PercentEncodingSet::queryAllowed, PercentEncodingSet::fragmentAllowed,
                   PercentEncodingSet::unreserved}) {
    std::string encoded = platform::percentEncode(text, set);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(encoded[i]);
      if (c == '%') {
        FUZZ_CHECK(i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0 && hexValue(encoded[i + 2]) >= 0,
                   "a broken escape in " + fuzzcheck::show(encoded));
        i += 2;
      } else {
        FUZZ_CHECK(allowedIn(set, c), "an unescaped character outside the set in " + fuzzcheck::show(encoded));
      }
    }
    FUZZ_CHECK(platform::percentDecode(encoded) == std::optional<std::string>(std::string(text)),
               "encode then decode is not the identity: " + fuzzcheck::show(text));
  }

  if (!text.empty() && text.front() == '/') {
    URL file = URL::fileURL(text);
    checkStable(file, "fileURL");
    FUZZ_CHECK(file.decodedPath() == text, "the file URL of a path does not decode to it: " + fuzzcheck::show(text) +
                                               " -> " + fuzzcheck::show(file.decodedPath()));
  }

  std::string_view head = text.substr(0, text.find('\n'));
  std::string_view rest = head.size() < text.size() ? text.substr(head.size() + 1) : std::string_view();
  auto url = URL::parse(head);
  if (!url) return 0;
  FUZZ_CHECK(url->absoluteString() == head, "parsing changed the text: " + fuzzcheck::show(head));
  checkStable(*url, "a parsed URL");
  URL standard = url->standardized();
  checkStable(standard, "standardized()");
  FUZZ_CHECK(standard.standardized() == standard, "standardized() is not idempotent: " + fuzzcheck::show(head));
  checkStable(url->deletingLastPathComponent(), "deletingLastPathComponent()");
  // An explicit kind: infer would look at the file system.
  checkStable(url->appendingPathComponent(rest, PathKind::notDirectory), "appendingPathComponent()");
  checkStable(url->appendingPathComponent(rest, PathKind::directory), "appendingPathComponent(directory)");
  return 0;
}
