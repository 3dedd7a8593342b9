// The system calls of the file bodies and of the photo library's changes,
// each behind one injectable fault point: FileManager::failNthOperationForTesting
// makes the n-th call on the current thread fail with EIO without reaching
// the kernel (PhotoLibrary::failNthStepForTesting the n-th of its next
// change, through a FaultScope), so that tests can walk every error path of
// an operation. Without a fault armed each is the plain call.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform::posix {

// Counts one platform operation; true when this one is to fail (errno set).
bool injectedFault();

inline int openat(int directory, const char* name, int flags, mode_t mode = 0) {
  if (injectedFault()) return -1;
  return ::openat(directory, name, flags, mode);
}
inline int openat2(int directory, const char* name, const struct open_how& how) {
  if (injectedFault()) return -1;
  return static_cast<int>(::syscall(SYS_openat2, directory, name, &how, sizeof how));
}
inline int fstatat(int directory, const char* name, struct stat* status, int flags) {
  if (injectedFault()) return -1;
  return ::fstatat(directory, name, status, flags);
}
inline int statx(int directory, const char* name, int flags, unsigned mask, struct statx* status) {
  if (injectedFault()) return -1;
  return ::statx(directory, name, flags, mask, status);
}
inline int fstat(int fd, struct stat* status) {
  if (injectedFault()) return -1;
  return ::fstat(fd, status);
}
inline int mkdirat(int directory, const char* name, mode_t mode) {
  if (injectedFault()) return -1;
  return ::mkdirat(directory, name, mode);
}
inline int unlinkat(int directory, const char* name, int flags) {
  if (injectedFault()) return -1;
  return ::unlinkat(directory, name, flags);
}
inline int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags) {
  if (injectedFault()) return -1;
  return ::renameat2(fromDirectory, from, toDirectory, to, flags);
}
inline ssize_t readlinkat(int directory, const char* name, char* buffer, std::size_t size) {
  if (injectedFault()) return -1;
  return ::readlinkat(directory, name, buffer, size);
}
inline int symlinkat(const char* target, int directory, const char* name) {
  if (injectedFault()) return -1;
  return ::symlinkat(target, directory, name);
}
inline ssize_t read(int fd, void* buffer, std::size_t size) {
  if (injectedFault()) return -1;
  return ::read(fd, buffer, size);
}
inline ssize_t write(int fd, const void* buffer, std::size_t size) {
  if (injectedFault()) return -1;
  return ::write(fd, buffer, size);
}
inline off_t lseek(int fd, off_t offset, int whence) {
  if (injectedFault()) return -1;
  return ::lseek(fd, offset, whence);
}
inline int fchmod(int fd, mode_t mode) {
  if (injectedFault()) return -1;
  return ::fchmod(fd, mode);
}
inline int fsync(int fd) {
  if (injectedFault()) return -1;
  return ::fsync(fd);
}
inline int fdatasync(int fd) {
  if (injectedFault()) return -1;
  return ::fdatasync(fd);
}
inline ssize_t copy_file_range(int input, int output, std::size_t length) {
  if (injectedFault()) return -1;
  return ::copy_file_range(input, nullptr, output, nullptr, length, 0);
}
inline int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
  if (injectedFault()) return -1;
  return ::fsetxattr(fd, name, value, size, flags);
}
inline ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size) {
  if (injectedFault()) return -1;
  return ::fgetxattr(fd, name, value, size);
}
inline int fremovexattr(int fd, const char* name) {
  if (injectedFault()) return -1;
  return ::fremovexattr(fd, name);
}
// readdir: nullptr at the end (errno untouched) or on failure (errno set).
inline dirent* readdir(DIR* dir) {
  if (injectedFault()) return nullptr;
  return ::readdir(dir);
}

// Failing the n-th operation of this thread (1-based); 0 disarms. Counting
// goes on while disarmed.
void armFault(std::uint64_t n);
std::uint64_t operationsCounted();

// A count and plan of its own for one piece of work on this thread (a change
// of the photo library): counts from zero, fails the n-th operation (0:
// none), and gives the thread back its own count and plan when it ends.
class FaultScope {
 public:
  explicit FaultScope(std::uint64_t n);
  ~FaultScope();
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;
  std::uint64_t counted() const;

 private:
  std::uint64_t savedCount_;
  std::uint64_t savedFailing_;
};

}  // namespace platform::posix
