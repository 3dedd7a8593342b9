// The bridge's hexadecimal colour parser: "#RGB", "#RGBA", "#RRGGBB" and
// "#RRGGBBAA" (digits in either case), with or without the number sign.
// Anything else, blanks included, is rejected (nullopt). Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "platform/Color.h"

namespace bridge {

std::optional<platform::Color> colorFromHexString(std::string_view text);

}  // namespace bridge
