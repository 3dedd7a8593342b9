// The bridge's colour parser. Properties: it accepts exactly "#"? followed by
// 3, 4, 6 or 8 hexadecimal digits (either case), with the components a
// reference computes (one digit d is d/15, two digits dd/255, alpha 1 when
// absent); an accepted colour printed with hexString() parses to the colour
// that those 8 digits name, and printing that again gives the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/HexColor.h"
#include "fuzz/FuzzCheck.h"

namespace {

using fuzzcheck::hexValue;

std::optional<platform::Color> reference(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  for (char c : text)
    if (hexValue(c) < 0) return std::nullopt;
  double parts[4] = {0, 0, 0, 1};
  switch (text.size()) {
    case 3:
    case 4:
      for (std::size_t i = 0; i < text.size(); ++i) parts[i] = hexValue(text[i]) / 15.0;
      break;
    case 6:
    case 8:
      for (std::size_t i = 0; i < text.size() / 2; ++i)
        parts[i] = (hexValue(text[2 * i]) * 16 + hexValue(text[2 * i + 1])) / 255.0;
      break;
    default:
      return std::nullopt;
  }
  return platform::Color{parts[0], parts[1], parts[2], parts[3]};
}

bool near(double a, double b) { return std::fabs(a - b) < 1e-9; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto color = bridge::colorFromHexString(text);
  auto expected = reference(text);
  FUZZ_CHECK(color.has_value() == expected.has_value(),
             std::string(color ? "accepted" : "refused") + " against the reference: " + fuzzcheck::show(text));
  if (!color) return 0;
  FUZZ_CHECK(near(color->red, expected->red) && near(color->green, expected->green) && near(color->blue, expected->blue) &&
                 near(color->alpha, expected->alpha),
             "components differ from the reference: " + fuzzcheck::show(text));
  std::string printed = color->hexString();
  auto again = bridge::colorFromHexString(printed);
  FUZZ_CHECK(again.has_value(), "hexString() does not parse: " + printed);
  FUZZ_CHECK(again->hexString() == printed, "printing is not stable: " + printed);
  FUZZ_CHECK(near(again->red, color->red) && near(again->green, color->green) && near(again->blue, color->blue) &&
                 near(again->alpha, color->alpha),
             "hexString() of " + fuzzcheck::show(text) + " names another colour: " + printed);
  return 0;
}
