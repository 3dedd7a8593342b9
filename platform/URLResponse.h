// URLResponse: the metadata of the response a task received (the last one,
// after redirects). An HTTP response carries a status code and its header
// fields; expectedContentLength is -1 when the server sent no length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/URLRequest.h"

namespace platform {

struct URLResponse {
  static constexpr std::int64_t unknownLength = -1;

  std::string url;                          // the URL that answered
  std::optional<int> statusCode;            // present for an HTTP response
  std::vector<HTTPHeaderField> headerFields;  // in order received, repeated names kept
  std::int64_t expectedContentLength = unknownLength;

  bool isHTTP() const { return statusCode.has_value(); }
  std::optional<std::string> value(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;

  // "<status> <url>": a log-safe summary that leaves header values out.
  std::string describe() const;
};

}  // namespace platform
