// LibraryFiles: the file steps of a photo library change, each system call
// through the injectable fault points of PosixCalls.h (so that tests can
// fail every step of a change in turn).
//
// A new file is written or copied under a name no other file has (O_EXCL)
// and synced before it is renamed into place; the folders it lands in are
// synced before the catalogue commits. A failed write or copy may leave its
// partly written file: the caller removes it with the rest of the change.
#pragma once

#include <string>

#include "platform/Data.h"
#include "platform/Result.h"

namespace platform::libraryfiles {

// The bytes, in a new file at `path`, synced.
Status<> writeNew(const Data& data, const std::string& path);

// The file at `source` copied to a new file at `destination` in the kernel
// where it can (posix::copyContents), synced. Reasons name the source by `shownName` ("IMG_1.JPG"), with
// code `unreadableCode` in `domain` when the source cannot be read.
Status<> copyNew(const std::string& source, const std::string& destination, const std::string& shownName,
                 const char* domain, std::int64_t unreadableCode);
// The same from the open descriptor `source`, from its position on.
Status<> copyNewFrom(int source, const std::string& destination, const std::string& shownName, const char* domain,
                     std::int64_t unreadableCode);

Status<> rename(const std::string& from, const std::string& to);

// Makes the names of the folder's entries durable.
Status<> syncFolder(const std::string& path);

// Removes the file; a missing one is no failure. Cleanup, so the outcome is
// not reported: what stays is swept when the library opens next.
void remove(const std::string& path);

}  // namespace platform::libraryfiles
