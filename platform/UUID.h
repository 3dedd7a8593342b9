// UUID: a new universally unique identifier (random, version 4).
//
// uuidString() gives its standard textual form: 32 upper-case hexadecimal
// digits in groups of 8, 4, 4, 4 and 12 joined by "-". The bits come from
// the kernel's random source; any thread may call it.
#pragma once

#include <string>

namespace platform {

std::string makeUUIDString();

}  // namespace platform
