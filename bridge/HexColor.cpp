/*
 * Hands the text to platform::Color, which does all the parsing.
 */
#include "bridge/HexColor.h"

namespace bridge {

std::optional<platform::Color> colorFromHexString(std::string_view text) { return platform::Color::fromHexString(text); }

}  // namespace bridge
