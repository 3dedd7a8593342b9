/*
 * Carries out single file steps for a change to the photo library: create, copy, rename, sync and
 * remove. Each step reports its own failure and undoes nothing, so the order of steps and the
 * cleanup belong to the caller. Both ways of making a file create it exclusively, fill it, then
 * sync it before reporting success. Faults of a copy's source carry the caller's domain and code,
 * while a destination that cannot be opened or synced is reported by errno and path.
 */
#include "platform/linux/LibraryFiles.h"

#include "platform/PlatformError.h"
#include "platform/linux/FileCopy.h"
#include "platform/linux/PosixCalls.h"

namespace platform::libraryfiles {
namespace {

// Closes on every way out; a close is no fault point (the data is synced
// before it, and a failed close changes nothing on disk).
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same number twice, and the second close could hit a file another thread
  // has opened since.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// One write may take only part of the bytes: of 10, if the first call takes 6, the next starts at
// offset 6 with 4 left. Empty data skips the loop and succeeds.
Status<> writeAll(int fd, const char* bytes, std::size_t size, const std::string& path) {
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = posix::write(fd, bytes + written, size - written);
    // Interrupted before anything was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(PlatformError::fromErrno(errno, path));
    // No progress and no errno to report; going round again could loop forever, so it counts as an
    // I/O error.
    if (n == 0) return fail(PlatformError::fromErrno(EIO, path));
    written += static_cast<std::size_t>(n);
  }
  return ok();
}

Status<> sync(int fd, const std::string& path) {
  if (posix::fdatasync(fd) != 0) return fail(PlatformError::fromErrno(errno, path));
  return ok();
}

// The refusal of a source that cannot be taken, named as the caller shows it.
Status<> refusedSource(const char* domain, std::int64_t code, const std::string& shownName, const std::string& why) {
  return fail(PlatformError{domain, code, shownName + ": " + why});
}

}  // namespace

Status<> writeNew(const Data& data, const std::string& path) {
  // O_EXCL makes an existing file at `path` an error (EEXIST) instead of overwriting it.
  Descriptor output(posix::openat(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (output.fd < 0) return fail(PlatformError::fromErrno(errno, path));
  GW_TRY(writeAll(output.fd, reinterpret_cast<const char*>(data.data()), data.size(), path));
  return sync(output.fd, path);
}

// `input` stays the caller's to close; only the destination's descriptor is owned here.
Status<> copyNewFrom(int input, const std::string& destination, const std::string& shownName, const char* domain,
                     std::int64_t unreadableCode) {
  auto unreadable = [&](const std::string& why) { return refusedSource(domain, unreadableCode, shownName, why); };
  struct stat status {};
  if (posix::fstat(input, &status) != 0)
    return unreadable("cannot be read: " + PlatformError::fromErrno(errno).description);
  // Checked before the destination is created, so refusing a folder or a pipe leaves no file
  // behind.
  if (!S_ISREG(status.st_mode)) return unreadable("is not a regular file");
  Descriptor output(posix::openat(AT_FDCWD, destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (output.fd < 0) return fail(PlatformError::fromErrno(errno, destination));
  if (auto failed = posix::copyContents(input, output.fd))
    return unreadable("cannot be copied: " + PlatformError::fromErrno(failed->error).description);
  return sync(output.fd, destination);
}

Status<> copyNew(const std::string& source, const std::string& destination, const std::string& shownName,
                 const char* domain, std::int64_t unreadableCode) {
  // The source is opened first, so one that cannot be opened creates no destination.
  Descriptor input(posix::openat(AT_FDCWD, source.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.fd < 0)
    return refusedSource(domain, unreadableCode, shownName,
                         "cannot be read: " + PlatformError::fromErrno(errno).description);
  return copyNewFrom(input.fd, destination, shownName, domain, unreadableCode);
}

Status<> rename(const std::string& from, const std::string& to) {
  // With flags 0 this acts as a plain rename: an existing file at `to` is replaced in one step. An
  // error names `to`, not `from`.
  if (posix::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
    return fail(PlatformError::fromErrno(errno, to));
  return ok();
}

Status<> syncFolder(const std::string& path) {
  // O_DIRECTORY makes the open fail when `path` is not a folder.
  Descriptor folder(posix::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return fail(PlatformError::fromErrno(errno, path));
  // A file system that keeps no separate folder metadata to sync says so.
  if (posix::fsync(folder.fd) != 0 && errno != EINVAL && errno != ENOTSUP)
    return fail(PlatformError::fromErrno(errno, path));
  return ok();
}

// Flags 0 unlinks files only; a folder at `path` stays.
void remove(const std::string& path) { (void)posix::unlinkat(AT_FDCWD, path.c_str(), 0); }

}  // namespace platform::libraryfiles
