// Helpers of the POSIX bodies: the file-system path of a URL, checked once.
#pragma once

#include <cerrno>
#include <string>

#include "platform/PlatformError.h"
#include "platform/Result.h"
#include "platform/URL.h"

namespace platform::posix {

// Rejects paths holding NUL: the kernel would read them cut short, naming
// another item than the one asked for.
inline Result<std::string> checkedPath(std::string path) {
  if (path.empty()) return fail(PlatformError::fromErrno(ENOENT, path));
  if (path.find('\0') != std::string::npos) {
    std::string shown;
    for (char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return fail(PlatformError::fromErrno(EINVAL, shown));
  }
  return path;
}

// The file-system path of a file URL: decoded, without a trailing "/" (a URL
// that ends in "/" may still name a file to be made).
inline Result<std::string> filePath(const URL& url) {
  if (!url.isFileURL()) {
    return fail(PlatformError{PlatformError::posixDomain, EINVAL,
                              "The URL is not a file URL: " + url.absoluteString()});
  }
  return checkedPath(url.path());
}

// Writes all of `size` bytes, retrying after interruptions.
Status<> writeAll(int fd, const std::uint8_t* bytes, std::size_t size, const std::string& path);

}  // namespace platform::posix
