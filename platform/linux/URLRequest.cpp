/*
 * Looks up and replaces request headers by name, ignoring ASCII case.
 */
#include "platform/URLRequest.h"

#include <algorithm>

namespace platform {

bool headerNameEquals(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sizes are compared first, since std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> URLRequest::value(std::string_view name) const {
  for (const auto& field : headerFields)
    if (headerNameEquals(field.name, name)) return field.value;
  return std::nullopt;
}

void URLRequest::setValue(std::string name, std::string value) {
  // Erasing comes first, as the predicate still reads `name`, which is moved afterwards.
  std::erase_if(headerFields, [&](const HTTPHeaderField& field) { return headerNameEquals(field.name, name); });
  headerFields.push_back({std::move(name), std::move(value)});
}

}  // namespace platform
