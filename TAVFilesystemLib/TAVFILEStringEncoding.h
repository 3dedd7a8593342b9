// TAVFILEStringEncoding: the text encodings the library reads and writes.
//
// The raw value of a case is its name; it is also what error messages print.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/StringEncoding.h"

enum class TAVFILEStringEncoding { ascii, utf8, utf16 };

namespace TAVFilesystemLib {

// The case whose raw value is exactly `rawValue` (case-sensitive), if any.
std::optional<TAVFILEStringEncoding> TAVFILEStringEncodingFromRawValue(std::string_view rawValue);
// "ascii", "utf8" or "utf16".
std::string rawValue(TAVFILEStringEncoding encoding);
// The platform encoding used for every conversion in that encoding.
platform::StringEncoding platformEncoding(TAVFILEStringEncoding encoding);

}  // namespace TAVFilesystemLib
