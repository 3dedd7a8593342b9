// posix::copyContents: the kernel's copy where it can, the read/write loop
// where it cannot, and every system call of either failing in turn.
#include "platform/linux/FileCopy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/FileManager.h"
#include "platform/linux/PosixCalls.h"
#include "tests/support/TempDir.h"

namespace {

using platform::posix::copyContents;
using platform::posix::CopyFailure;

// The bytes of a source of some kind, and where it is read from.
struct Source {
  const char* kind;
  const char* reason;
  // Opens the source for reading; the bytes it will yield go to `expected`
  // (empty when they cannot be known before: /proc makes them up on reading).
  std::function<int(testsupport::TempDir&, std::string& expected)> open;
};

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 8));
  return bytes;
}

const Source sources[] = {
    {"a regular file", "copied by the kernel, in more than one piece",
     [](testsupport::TempDir& dir, std::string& expected) {
       expected = pattern((9 << 20) + 12345);
       return ::open(dir.write("source.bin", expected).c_str(), O_RDONLY | O_CLOEXEC);
     }},
    {"an empty file", "nothing to copy", [](testsupport::TempDir& dir, std::string& expected) {
       expected.clear();
       return ::open(dir.write("empty.bin", "").c_str(), O_RDONLY | O_CLOEXEC);
     }},
    {"a pipe", "the kernel refuses (EINVAL): read and written",
     [](testsupport::TempDir&, std::string& expected) {
       expected = pattern(40000);
       int ends[2];
       if (::pipe(ends) != 0) return -1;
       bool whole = ::write(ends[1], expected.data(), expected.size()) == static_cast<ssize_t>(expected.size());
       ::close(ends[1]);
       return whole ? ends[0] : -1;
     }},
    {"a file of /proc", "the kernel copies nothing of it: read and written",
     [](testsupport::TempDir&, std::string& expected) {
       expected.clear();
       return ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
     }},
};

std::string contentOf(const std::string& path) { return testsupport::readFile(path); }

// A source opened in `dir` and a new, empty destination beside it.
struct Ends {
  int input = -1, output = -1;
  std::string expected, destination;
  ~Ends() {
    if (input >= 0) ::close(input);
    if (output >= 0) ::close(output);
  }
};
void openEnds(const Source& source, testsupport::TempDir& dir, Ends& ends) {
  ends.input = source.open(dir, ends.expected);
  ASSERT_GE(ends.input, 0) << source.kind;
  ends.destination = dir.path() + "/copy.bin";
  ends.output = ::open(ends.destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(ends.output, 0);
}

TEST(FileCopy, EveryKindOfSourceArrivesWhole) {
  for (const Source& source : sources) {
    testsupport::TempDir dir;
    Ends ends;
    ASSERT_NO_FATAL_FAILURE(openEnds(source, dir, ends));
    auto failed = copyContents(ends.input, ends.output);
    EXPECT_FALSE(failed) << source.kind << ": errno " << (failed ? failed->error : 0);
    if (std::string(source.kind) == "a file of /proc")
      EXPECT_NE(contentOf(ends.destination).find(" / "), std::string::npos) << source.reason;
    else
      EXPECT_EQ(contentOf(ends.destination), ends.expected) << source.kind << ": " << source.reason;
  }
}

// The n-th call failing for n = 1, 2, ... until the copy gets through: each
// failure is reported, never a success with part of the bytes.
TEST(FileCopy, EveryCallFailingInTurnIsReported) {
  for (const Source& source : sources) {
    int failures = 0;
    for (std::uint64_t n = 1; n < 200; ++n) {
      testsupport::TempDir dir;
      Ends ends;
      ASSERT_NO_FATAL_FAILURE(openEnds(source, dir, ends));
      platform::FileManager::failNthOperationForTesting(n);
      auto failed = copyContents(ends.input, ends.output);
      std::uint64_t counted = platform::FileManager::operationsCountedForTesting();
      platform::FileManager::failNthOperationForTesting(0);
      if (counted < n) {
        EXPECT_FALSE(failed) << source.kind << ": the copy that reaches no fault point succeeds";
        break;
      }
      ++failures;
      ASSERT_TRUE(failed) << source.kind << ": call " << n << " failed and the copy said it succeeded";
      EXPECT_EQ(failed->error, EIO) << source.kind << ", call " << n;
    }
    EXPECT_GT(failures, 0) << source.kind;
  }
}

}  // namespace
