/*
 * Converts between colour components from 0 to 1 and hex text, reading red, green, blue and
 * optional alpha in short or long form and writing the long form with alpha.
 */
#include "platform/Color.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<Color> Color::fromHexString(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  const std::size_t length = text.size();
  if (length != 3 && length != 4 && length != 6 && length != 8) return std::nullopt;
  int digits[8] = {};
  for (std::size_t i = 0; i < length; ++i)
    if ((digits[i] = hexDigit(text[i])) < 0) return std::nullopt;
  const bool shortForm = length <= 4;
  const std::size_t components = shortForm ? length : length / 2;
  // Alpha starts at 1, so text with three components is opaque.
  double values[4] = {0, 0, 0, 1};
  for (std::size_t i = 0; i < components; ++i) {
    // A short digit counts as if written twice: 8 * 17 = 136, the same as 88.
    int byte = shortForm ? digits[i] * 17 : digits[2 * i] * 16 + digits[2 * i + 1];
    values[i] = byte / 255.0;
  }
  return Color{values[0], values[1], values[2], values[3]};
}

std::string Color::hexString() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out = "#";
  for (double component : {red, green, blue, alpha}) {
    // Clamping keeps the byte within 0 to 255, and so the table index valid; 0.5 rounds from 127.5
    // to 128, "80".
    int byte = static_cast<int>(std::lround(std::clamp(component, 0.0, 1.0) * 255.0));
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  }
  return out;
}

}  // namespace platform
