#include "platform/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/MemoryAdvice.h"
#include "platform/linux/PosixPath.h"

namespace platform {
namespace {
constexpr std::size_t growthStep = 1 << 20;  // read size when the file's size is unknown
}

Result<FileHandle> FileHandle::forReadingFrom(const URL& url) {
  auto path = posix::filePath(url);
  GW_TRY(path);
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(PlatformError::fromErrno(errno, *path));
  return FileHandle(fd, *path);
}

Result<FileHandle> FileHandle::forWritingTo(const URL& url) {
  auto path = posix::filePath(url);
  GW_TRY(path);
  int fd = ::open(path->c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail(PlatformError::fromErrno(errno, *path));
  return FileHandle(fd, *path);
}

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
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
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return fail(PlatformError::fromErrno(EINVAL, path_));
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(PlatformError::fromErrno(errno, path_));
  return ok();
}

Result<std::uint64_t> FileHandle::seekToEnd() {
  if (fd_ < 0) return fail(PlatformError::fromErrno(EBADF, path_));
  off_t position = ::lseek(fd_, 0, SEEK_END);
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
  if (upToCount > growthStep) {
    capacity = growthStep;
    struct stat status {};
    if (::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
      off_t position = ::lseek(fd_, 0, SEEK_CUR);
      if (position >= 0) {
        auto size = static_cast<std::uint64_t>(status.st_size);
        auto at = static_cast<std::uint64_t>(position);
        capacity = std::min(upToCount, std::max<std::uint64_t>(size > at ? size - at : 0, 1));
      }
    }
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
      ssize_t extra = ::read(fd_, probe, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof probe, upToCount - filled)));
      if (extra < 0) {
        if (errno == EINTR) continue;
        return fail(PlatformError::fromErrno(errno, path_));
      }
      if (extra == 0) break;
      data.insert(data.end(), probe, probe + extra);
      filled += static_cast<std::size_t>(extra);
      data.resize(static_cast<std::size_t>(std::max<std::uint64_t>(filled, std::min<std::uint64_t>(upToCount, filled + growthStep))));
      continue;
    }
    ssize_t got = ::read(fd_, data.data() + filled, data.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(PlatformError::fromErrno(errno, path_));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  data.resize(filled);
  return data;
}

Result<Data> FileHandle::readToEnd() { return read(UINT64_MAX); }

Status<> FileHandle::write(const Data& data) { return write(data.data(), data.size()); }

Status<> FileHandle::write(const std::uint8_t* bytes, std::size_t size) {
  if (fd_ < 0) return closedError();
  return posix::writeAll(fd_, bytes, size, path_);
}

Status<> FileHandle::close() {
  if (fd_ < 0) return closedError();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return fail(PlatformError::fromErrno(errno, path_));
  return ok();
}

}  // namespace platform
