/*
 * Converts the library's text encodings to and from their names, and on to the platform's own
 * encodings. The two name functions mirror each other, so a new case has to be added to both for
 * its name to survive a round trip.
 */
#include "TAVFilesystemLib/TAVFILEStringEncoding.h"

namespace TAVFilesystemLib {

std::optional<TAVFILEStringEncoding> TAVFILEStringEncodingFromRawValue(std::string_view rawValue) {
  if (rawValue == "ascii") return TAVFILEStringEncoding::ascii;
  if (rawValue == "utf8") return TAVFILEStringEncoding::utf8;
  if (rawValue == "utf16") return TAVFILEStringEncoding::utf16;
  return std::nullopt;
}

std::string rawValue(TAVFILEStringEncoding encoding) {
  switch (encoding) {
    case TAVFILEStringEncoding::ascii:
      return "ascii";
    case TAVFILEStringEncoding::utf8:
      return "utf8";
    case TAVFILEStringEncoding::utf16:
      return "utf16";
  }
  // Reached only for a value outside the enumerators, since each named case returns above.
  return {};
}

platform::StringEncoding platformEncoding(TAVFILEStringEncoding encoding) {
  switch (encoding) {
    case TAVFILEStringEncoding::ascii:
      return platform::StringEncoding::ascii;
    case TAVFILEStringEncoding::utf8:
      return platform::StringEncoding::utf8;
    case TAVFILEStringEncoding::utf16:
      return platform::StringEncoding::utf16;
  }
  return platform::StringEncoding::utf8;
}

}  // namespace TAVFilesystemLib
