// FileHandle: an open file, for reading or for writing.
//
// Move-only; the descriptor is closed by close() or, at the latest, when the
// handle goes. One thread at a time. Every failure is a PlatformError of the
// POSIX domain naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Data.h"
#include "platform/Result.h"
#include "platform/URL.h"

namespace platform {

class FileHandle {
 public:
  // Opens an existing file for reading, or for writing (without truncating).
  static Result<FileHandle> forReadingFrom(const URL& url);
  static Result<FileHandle> forWritingTo(const URL& url);

  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  // Moves the file position to `offset` bytes from the start.
  Status<> seek(std::uint64_t offset);
  // Moves the file position to the end; yields the new position.
  Result<std::uint64_t> seekToEnd();
  // Reads until `count` bytes or the end of the file; empty at the end.
  // Allocates no more than what the file still holds.
  Result<Data> read(std::uint64_t upToCount);
  // Reads into `bytes` until `size` bytes or the end of the file; the
  // number read (0 at the end). Allocates nothing.
  Result<std::size_t> read(std::uint8_t* bytes, std::size_t size);
  // Reads from the position to the end of the file.
  Result<Data> readToEnd();
  // Reads as read(upToCount) does, but hands the bytes to `consume` a block
  // at a time, in order, from one buffer reused between blocks, so that the
  // content is never held whole. `expect` is called first with the number of
  // bytes the read will yield as far as the file's size tells (0 when it
  // does not). Fails as read fails; blocks already handed over stay handed.
  using BlockConsumer = std::function<void(const std::uint8_t* bytes, std::size_t size)>;
  Status<> readBlocks(std::uint64_t upToCount, const std::function<void(std::uint64_t)>& expect,
                      const BlockConsumer& consume);
  Status<> write(const Data& data);
  Status<> write(const std::uint8_t* bytes, std::size_t size);
  // Closes the descriptor; later calls fail with EBADF.
  Status<> close();
  bool isOpen() const { return fd_ >= 0; }
  // The path the file was opened by, as given (for messages and names: the
  // file itself may since have been renamed or replaced there).
  const std::string& path() const { return path_; }
  // The open descriptor (-1 once closed), for the platform's own bodies that
  // work on the file the handle holds rather than on its name.
  int fileDescriptor() const { return fd_; }

 private:
  friend class FileManager;
  FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Status<> closedError() const;
  // The bytes a regular file holds after the position; nullopt for others.
  std::optional<std::uint64_t> remainingSize() const;
  int fd_ = -1;
  std::string path_;
};

}  // namespace platform
