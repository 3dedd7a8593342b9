/*
 * Reads, writes and positions one owned file descriptor, keeping the path beside it for error
 * messages. Handles are opened through the default FileManager; a descriptor of -1 marks one that
 * was closed or moved from, and its operations then report EBADF. Reading, writing and seeking
 * share the kernel's file offset, so a call continues where the last one stopped. The reads repeat
 * short results until the count is met or the file ends, and retry after EINTR.
 */
#include "platform/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/FileManager.h"
#include "platform/MemoryAdvice.h"
#include "platform/linux/PosixCalls.h"
#include "platform/linux/PosixPath.h"

namespace platform {
namespace {
constexpr std::size_t growthStep = 1 << 20;  // read size when the file's size is unknown
}

// Through the process-wide file manager, so that paths of the container are
// resolved beneath it.
Result<FileHandle> FileHandle::forReadingFrom(const URL& url) {
  return FileManager::defaultManager()->fileHandleForReading(url);
}

Result<FileHandle> FileHandle::forWritingTo(const URL& url) {
  return FileManager::defaultManager()->fileHandleForWriting(url);
}

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // The source gives up its descriptor; otherwise two destructors would close the same number, the
  // second perhaps hitting a file opened since.
  other.fd_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this check a self-move would close the descriptor and then set it to -1, losing the
  // open file.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Status<> FileHandle::closedError() const { return fail(PlatformError::fromErrno(EBADF, path_)); }

Status<> FileHandle::seek(std::uint64_t offset) {
  if (fd_ < 0) return closedError();
  // off_t is signed, so a larger offset would turn negative in the cast below.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return fail(PlatformError::fromErrno(EINVAL, path_));
  if (posix::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(PlatformError::fromErrno(errno, path_));
  return ok();
}

Result<std::uint64_t> FileHandle::seekToEnd() {
  if (fd_ < 0) return fail(PlatformError::fromErrno(EBADF, path_));
  off_t position = posix::lseek(fd_, 0, SEEK_END);
  if (position < 0) return fail(PlatformError::fromErrno(errno, path_));
  return static_cast<std::uint64_t>(position);
}

Result<Data> FileHandle::read(std::uint64_t upToCount) {
  if (fd_ < 0) return fail(PlatformError::fromErrno(EBADF, path_));
  Data data;
  // A count above one growth step is bounded by what a regular file still
  // holds, so that a large count on a small file allocates little; smaller
  // counts are taken as they are, without the extra system calls.
  std::uint64_t capacity = upToCount;
  // With 3000 bytes left, a count of 10 MiB gives a capacity of 3000. A file that reports size 0
  // but has content gets 1: it reads one byte, then goes on through the probe below.
  if (upToCount > growthStep) {
    capacity = growthStep;
    if (auto remaining = remainingSize()) capacity = std::min(upToCount, std::max<std::uint64_t>(*remaining, 1));
  }
  data.reserve(static_cast<std::size_t>(capacity));
  MemoryAdvice::willFillLargeBuffer(data.data(), data.capacity());
  data.resize(static_cast<std::size_t>(capacity));
  std::size_t filled = 0;
  while (filled < upToCount) {
    if (filled == data.size()) {
      // Full as expected: look for the end of the file in a small buffer
      // before growing (and copying) a large one.
      std::uint8_t probe[4096];
      // Asking for no more than the remaining count keeps the file offset from moving past bytes
      // the caller did not request.
      ssize_t extra = posix::read(fd_, probe, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof probe, upToCount - filled)));
      if (extra < 0) {
        if (errno == EINTR) continue;
        return fail(PlatformError::fromErrno(errno, path_));
      }
      if (extra == 0) break;
      data.insert(data.end(), probe, probe + extra);
      filled += static_cast<std::size_t>(extra);
      // The file holds more than expected: make room for up to another 1 MiB, but not beyond
      // upToCount. With 3000 bytes filled and a probe of 500, readToEnd goes on with 3500 +
      // 1048576 bytes.
      data.resize(static_cast<std::size_t>(std::max<std::uint64_t>(filled, std::min<std::uint64_t>(upToCount, filled + growthStep))));
      continue;
    }
    ssize_t got = posix::read(fd_, data.data() + filled, data.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(PlatformError::fromErrno(errno, path_));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Cuts off the part of the buffer that the file did not fill.
  data.resize(filled);
  return data;
}

// A result below `size` means the end of the file. When a later read fails, only the error is
// returned, though the offset has already moved past the bytes read before it.
Result<std::size_t> FileHandle::read(std::uint8_t* bytes, std::size_t size) {
  if (fd_ < 0) return fail(PlatformError::fromErrno(EBADF, path_));
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = posix::read(fd_, bytes + filled, size - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(PlatformError::fromErrno(errno, path_));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

Result<Data> FileHandle::readToEnd() { return read(UINT64_MAX); }

// Only a hint, as the file may grow or shrink afterwards, so callers still read until 0. Pipes,
// devices and failed calls give nullopt; an offset beyond the end gives 0 instead of wrapping
// around.
std::optional<std::uint64_t> FileHandle::remainingSize() const {
  struct stat status {};
  if (posix::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  off_t position = posix::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) return std::nullopt;
  auto size = static_cast<std::uint64_t>(status.st_size);
  auto at = static_cast<std::uint64_t>(position);
  return size > at ? size - at : 0;
}

// Calls `expect` once before the first block, with 0 when the size is unknown. The blocks share
// one buffer that the next read overwrites, so `consume` must use or copy the bytes before it
// returns.
Status<> FileHandle::readBlocks(std::uint64_t upToCount, const std::function<void(std::uint64_t)>& expect,
                                const BlockConsumer& consume) {
  if (fd_ < 0) return closedError();
  auto remaining = remainingSize();
  std::uint64_t expected = remaining ? std::min(upToCount, *remaining) : 0;
  expect(expected);
  // Small enough to stay in the processor's caches, large enough for few
  // system calls; a small read takes a buffer of its own size.
  std::uint64_t bufferSize = std::min<std::uint64_t>(upToCount, growthStep);
  if (remaining) bufferSize = std::min(bufferSize, std::max<std::uint64_t>(*remaining, 1));
  Data buffer(static_cast<std::size_t>(bufferSize));
  std::uint64_t done = 0;
  while (done < upToCount) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), upToCount - done));
    ssize_t got = posix::read(fd_, buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(PlatformError::fromErrno(errno, path_));
    }
    if (got == 0) break;
    consume(buffer.data(), static_cast<std::size_t>(got));
    done += static_cast<std::uint64_t>(got);
  }
  return ok();
}

Status<> FileHandle::write(const Data& data) { return write(data.data(), data.size()); }

Status<> FileHandle::write(const std::uint8_t* bytes, std::size_t size) {
  if (fd_ < 0) return closedError();
  return posix::writeAll(fd_, bytes, size, path_);
}

Status<> FileHandle::close() {
  if (fd_ < 0) return closedError();
  int fd = fd_;
  // Cleared before closing, so that neither a second close() nor the destructor closes the number
  // again. Linux releases the descriptor even when close reports EINTR, which therefore counts as
  // success.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return fail(PlatformError::fromErrno(errno, path_));
  return ok();
}

}  // namespace platform
