// URLRequest: what a URL session task fetches.
//
// A plain value: URL text (http or https), method, header fields in order,
// an optional body and the timeout. The timeout is an idle timeout: a task
// that neither sends nor receives a byte for that long ends with
// URLSessionError::timedOut. Copy it freely between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Clock.h"

namespace platform {

struct HTTPHeaderField {
  std::string name;
  std::string value;
  bool operator==(const HTTPHeaderField&) const = default;
};

struct URLRequest {
  static constexpr double defaultTimeoutSeconds = 60.0;

  URLRequest() = default;
  explicit URLRequest(std::string text) : url(std::move(text)) {}

  std::string url;
  std::string httpMethod = "GET";
  std::vector<HTTPHeaderField> headerFields;
  std::optional<std::string> httpBody;
  Duration timeoutInterval = seconds(defaultTimeoutSeconds);

  // The value of the first field named `name` (case-insensitive), if any.
  std::optional<std::string> value(std::string_view name) const;
  // Replaces every field named `name` (case-insensitive) by one with `value`.
  void setValue(std::string name, std::string value);
};

// Header names compare without regard to ASCII case.
bool headerNameEquals(std::string_view a, std::string_view b);

}  // namespace platform
