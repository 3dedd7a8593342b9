// FileHandle: an open file, for reading or for writing.
//
// Move-only; the descriptor is closed by close() or, at the latest, when the
// handle goes. One thread at a time. Every failure is a PlatformError of the
// POSIX domain naming the file.
#pragma once

#include <cstdint>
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
  // Reads from the position to the end of the file.
  Result<Data> readToEnd();
  Status<> write(const Data& data);
  Status<> write(const std::uint8_t* bytes, std::size_t size);
  // Closes the descriptor; later calls fail with EBADF.
  Status<> close();
  bool isOpen() const { return fd_ >= 0; }

 private:
  FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Status<> closedError() const;
  int fd_ = -1;
  std::string path_;
};

}  // namespace platform
