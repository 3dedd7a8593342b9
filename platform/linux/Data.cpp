/*
 * Reads and writes whole files named by URL. Reading goes through a FileHandle; writing works on
 * descriptors, with writeAll() as the shared loop. writeData() either opens the target itself or
 * fills a temporary file and renames it over the target. Results of close() are checked after
 * writing, since some file systems report a write error only there.
 */
#include "platform/Data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/FileHandle.h"
#include "platform/linux/PosixCalls.h"
#include "platform/linux/PosixPath.h"

namespace platform {

namespace posix {
Status<> writeAll(int fd, const std::uint8_t* bytes, std::size_t size, const std::string& path) {
  while (size > 0) {
    // write() may take fewer bytes than asked: if 4 of 10 go out, the loop continues with the
    // remaining 6.
    ssize_t written = posix::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(PlatformError::fromErrno(errno, path));
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return ok();
}
}  // namespace posix

Result<Data> readData(const URL& url) {
  auto handle = FileHandle::forReadingFrom(url);
  GW_TRY(handle);
  auto data = handle->readToEnd();
  GW_TRY(data);
  (void)handle->close();
  return std::move(data).value();
}

Status<> writeData(const Data& data, const URL& url, WriteOptions options) {
  auto path = posix::filePath(url);
  GW_TRY(path);
  switch (options) {
    case WriteOptions::none:
    case WriteOptions::withoutOverwriting: {
      // O_EXCL makes open() fail with EEXIST on an existing file; O_TRUNC empties it at once, so a
      // later failure leaves it incomplete.
      int flags = options == WriteOptions::none ? O_TRUNC : O_EXCL;
      int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | flags | O_CLOEXEC, 0666);
      if (fd < 0) return fail(PlatformError::fromErrno(errno, *path));
      auto written = posix::writeAll(fd, data.data(), data.size(), *path);
      int closed = ::close(fd);
      GW_TRY(written);
      if (closed != 0) return fail(PlatformError::fromErrno(errno, *path));
      return ok();
    }
    case WriteOptions::atomic: {
      // Placed beside the target because rename() works only within one file system.
      std::string temporary = *path + ".XXXXXX";
      int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
      if (fd < 0) return fail(PlatformError::fromErrno(errno, *path));
      ::fchmod(fd, 0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
      auto written = posix::writeAll(fd, data.data(), data.size(), *path);
      int closed = ::close(fd);
      if (!written.ok() || closed != 0 || ::rename(temporary.c_str(), path->c_str()) != 0) {
        // errno is read before unlink() can change it.
        int error = written.ok() ? errno : static_cast<int>(written.error().code);
        ::unlink(temporary.c_str());
        return fail(PlatformError::fromErrno(error, *path));
      }
      return ok();
    }
  }
  return ok();
}

}  // namespace platform
