// Data: a byte buffer, and whole-file reads and writes of one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Result.h"
#include "platform/URL.h"

namespace platform {

using Data = std::vector<std::uint8_t>;
// Bytes held elsewhere, for a write that needs only to read them.
using ByteView = std::span<const std::uint8_t>;

enum class WriteOptions {
  none,        // write in place: truncate (or create) the file and write the bytes
  atomic,      // write a temporary file beside it and rename it into place
  withoutOverwriting,  // create the file; fail with EEXIST when anything is there already
};

// All bytes of the file at a file URL.
Result<Data> readData(const URL& url);
// Writes `data` to the file at a file URL, creating it (mode 0666 & ~umask)
// or replacing its content.
Status<> writeData(const Data& data, const URL& url, WriteOptions options = WriteOptions::none);

}  // namespace platform
