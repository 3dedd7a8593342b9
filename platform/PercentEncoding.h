// Percent-encoding of URL text, as the platform's string APIs offer it.
//
// addingPercentEncoding leaves the characters of `allowed` as they are and
// writes every other byte (UTF-8 bytes included) as %XX in upper-case hex.
// removingPercentEncoding decodes every %XX; it yields nothing when an
// escape is malformed or the result is not valid UTF-8. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class URLCharacterSet {
  query,           // what a URL's query may hold: unreserved, sub-delims, ':', '@', '/', '?'
  queryComponent,  // a key or value inside a query: unreserved only
};

std::string addingPercentEncoding(std::string_view text, URLCharacterSet allowed);
std::optional<std::string> removingPercentEncoding(std::string_view text);

}  // namespace platform
