/*
 * Answers header lookups by case-insensitive name, giving either the first match or all matches in
 * stored order.
 */
#include "platform/URLResponse.h"

namespace platform {

std::optional<std::string> URLResponse::value(std::string_view name) const {
  for (const auto& field : headerFields)
    if (headerNameEquals(field.name, name)) return field.value;
  return std::nullopt;
}

std::vector<std::string> URLResponse::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const auto& field : headerFields)
    if (headerNameEquals(field.name, name)) found.push_back(field.value);
  return found;
}

// With status 404 the text starts with "404 ", without one with "(no status) ".
std::string URLResponse::describe() const {
  return (statusCode ? std::to_string(*statusCode) : std::string("(no status)")) + " " + url;
}

}  // namespace platform
