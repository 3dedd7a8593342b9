// PlatformError: the failure of a platform call, as the platform reports it.
//
// A domain names the family of codes ("POSIX" for errno values, "URLSession"
// for transfer errors, ...); code is that family's number and description a
// sentence a person can read. errno becomes a PlatformError once, at the POSIX
// edge (fromErrno), and passes unchanged through everything above it.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct PlatformError {
  std::string domain;
  std::int64_t code = 0;
  std::string description;

  static constexpr const char* posixDomain = "POSIX";

  // The error for errno value `errnoValue`; `context` (a path, an operation)
  // is appended to the system's text when given.
  static PlatformError fromErrno(int errnoValue, const std::string& context = {});

  // The error a file operation gives when it finds a directory where it
  // wanted a file, for callers above the POSIX edge that refuse one themselves.
  static PlatformError isADirectory(const std::string& context = {});
  // The error of a creation that found something already there, and of a
  // lookup that found nothing; for callers above the POSIX edge.
  static PlatformError fileExists(const std::string& context = {});
  static PlatformError noSuchFile(const std::string& context = {});
  // Whether the error says that an item is there already.
  static bool isAlreadyThere(const PlatformError& error);
  // Whether the error says that a path resolved beneath a container led out
  // of it: a link or ".." that leaves it, or a link put in the last place
  // after resolution (which an operation refuses to follow), or too many links.
  static bool isOutsideTheContainer(const PlatformError& error);

  // A readable one-line form, "description (domain code)".
  std::string describe() const;

  bool operator==(const PlatformError&) const = default;
};

}  // namespace platform
