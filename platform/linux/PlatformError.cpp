/*
 * Turns errno values into errors that carry the POSIX domain, the code and a readable text, and
 * recognises them again by domain and code, so callers need not inspect the text.
 */
#include "platform/PlatformError.h"

#include <cerrno>
#include <cstring>

namespace platform {

PlatformError PlatformError::fromErrno(int errnoValue, const std::string& context) {
  char buffer[256];
  // GNU strerror_r returns the message, which may not be in buffer.
  const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
  std::string description = text;
  // The context follows the system's message: ENOENT with "/a/b" reads "No such file or directory:
  // /a/b".
  if (!context.empty()) description += ": " + context;
  return PlatformError{posixDomain, errnoValue, std::move(description)};
}

PlatformError PlatformError::isADirectory(const std::string& context) {
  return fromErrno(EISDIR, context);
}

PlatformError PlatformError::fileExists(const std::string& context) { return fromErrno(EEXIST, context); }

PlatformError PlatformError::noSuchFile(const std::string& context) { return fromErrno(ENOENT, context); }

bool PlatformError::isAlreadyThere(const PlatformError& error) {
  return error.domain == posixDomain && error.code == EEXIST;
}

bool PlatformError::isOutsideTheContainer(const PlatformError& error) {
  // EXDEV is also what openat2 gives for a path leaving the directory it must resolve beneath, and
  // ELOOP for a refused symbolic link.
  return error.domain == posixDomain && (error.code == EXDEV || error.code == ELOOP);
}

std::string PlatformError::describe() const {
  return description + " (" + domain + " " + std::to_string(code) + ")";
}

}  // namespace platform
