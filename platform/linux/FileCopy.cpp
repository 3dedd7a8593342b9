#include "platform/linux/FileCopy.h"

#include <vector>

#include "platform/linux/PosixCalls.h"

namespace platform::posix {
namespace {

constexpr std::size_t kernelPiece = 8 << 20;
constexpr std::size_t bufferSize = 1 << 20;

// Errors by which the kernel says it cannot copy between these two files,
// as opposed to a failure of the copy itself.
bool kernelCannotCopy(int error) {
  return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL;
}

// Errors that belong to the destination when copy_file_range reports them.
bool destinationError(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS;
}

std::optional<CopyFailure> copyByBuffer(int input, int output) {
  std::vector<char> buffer(bufferSize);
  for (;;) {
    ssize_t got = posix::read(input, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return CopyFailure{errno, true};
    }
    if (got == 0) return std::nullopt;
    for (ssize_t done = 0; done < got;) {
      ssize_t written = posix::write(output, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (written < 0) {
        if (errno == EINTR) continue;
        return CopyFailure{errno, false};
      }
      if (written == 0) return CopyFailure{EIO, false};
      done += written;
    }
  }
}

}  // namespace

std::optional<CopyFailure> copyContents(int input, int output) {
  for (bool first = true;; first = false) {
    ssize_t copied = posix::copy_file_range(input, output, kernelPiece);
    // Nothing at all from the first piece: an empty file, or one whose
    // file system makes up its content when read (as /proc's): read it.
    if (copied == 0) return first ? copyByBuffer(input, output) : std::nullopt;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    if (kernelCannotCopy(errno)) return copyByBuffer(input, output);
    return CopyFailure{errno, !destinationError(errno)};
  }
}

}  // namespace platform::posix
