// The bytes of one open file copied to another, for the file manager's copy
// and the photo library's import.
//
// The kernel copies (copy_file_range, which also clones on file systems that
// can) in bounded pieces, so no piece holds the caller long and no buffer is
// needed; where it cannot between these two files (other file systems on old
// kernels, special files: EXDEV, ENOSYS, EOPNOTSUPP, EINVAL) the rest goes
// through a 1 MiB read/write loop from where the kernel stopped, as does a
// source of which the kernel copies nothing at first. Every call
// goes through the fault points of PosixCalls.h. Both descriptors are read
// and written from their current offsets; neither is closed or synced.
#pragma once

#include <optional>

namespace platform::posix {

// A failed copy: its errno value and which end it concerns.
struct CopyFailure {
  int error = 0;
  bool atSource = false;
};

std::optional<CopyFailure> copyContents(int input, int output);

}  // namespace platform::posix
