// Color: an RGBA colour with components from 0 to 1, as the view model
// stores background, text and indicator colours. Plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;

  static Color white() { return {1, 1, 1, 1}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color clear() { return {0, 0, 0, 0}; }
  // The indicator's colour when none is set.
  static Color gray() { return {0.6, 0.6, 0.6, 1}; }

  // Hexadecimal notation: RGB, RGBA, RRGGBB or RRGGBBAA digits (either case),
  // with or without a leading "#"; anything else (blanks included) is none.
  static std::optional<Color> fromHexString(std::string_view text);

  // "#RRGGBBAA", upper-case hexadecimal, each component rounded to 8 bits.
  std::string hexString() const;

  bool operator==(const Color&) const = default;
};

}  // namespace platform
