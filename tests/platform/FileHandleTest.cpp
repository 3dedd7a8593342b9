/*
 * Exercises file handles on real files: reading, seeking, appending and the errors of opening or
 * using them. A handle keeps one position that reads, writes and seeks share, so the order of the
 * calls within each test matters.
 */
#include "platform/FileHandle.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

using platform::Data;
using platform::FileHandle;
using platform::URL;

namespace {

std::string text(const Data& data) { return std::string(data.begin(), data.end()); }

TEST(FileHandleTest, ReadSeekAndEnd) {
  testsupport::TempDir dir;
  dir.write("f", "0123456789");
  auto handle = FileHandle::forReadingFrom(URL::fileURL(dir / "f"));
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(text(handle->read(4).value()), "0123");
  ASSERT_TRUE(handle->seek(8).ok());
  EXPECT_EQ(text(handle->read(100).value()), "89");
  EXPECT_TRUE(handle->read(100)->empty());
  // Seeking past the end is allowed; it is the following read that comes back empty.
  ASSERT_TRUE(handle->seek(1000).ok());
  EXPECT_TRUE(handle->read(1ull << 40)->empty());  // a huge count allocates nothing past the end
  ASSERT_TRUE(handle->seek(3).ok());
  EXPECT_EQ(text(handle->readToEnd().value()), "3456789");
  ASSERT_TRUE(handle->close().ok());
  // A closed handle reports EBADF for a read and for a second close, instead of reusing the old
  // descriptor number.
  EXPECT_EQ(handle->read(1).error().code, EBADF);
  EXPECT_EQ(handle->close().error().code, EBADF);
}

TEST(FileHandleTest, WriteAtTheEnd) {
  testsupport::TempDir dir;
  dir.write("f", "abc");
  auto handle = FileHandle::forWritingTo(URL::fileURL(dir / "f"));
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(handle->seekToEnd().value(), 3u);
  ASSERT_TRUE(handle->write(Data{'d', 'e'}).ok());
  ASSERT_TRUE(handle->close().ok());
  EXPECT_EQ(dir.read("f"), "abcde");
}

TEST(FileHandleTest, OpeningFailuresNameTheFile) {
  testsupport::TempDir dir;
  auto missing = FileHandle::forReadingFrom(URL::fileURL(dir / "none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), platform::PlatformError::fromErrno(ENOENT, dir / "none"));
  EXPECT_EQ(FileHandle::forWritingTo(URL::fileURL(dir / "none")).error().code, ENOENT);
  EXPECT_EQ(FileHandle::forReadingFrom(*URL::parse("http://h/x")).error().code, EINVAL);
  // Opening a directory for reading succeeds, so the error shows up only at the first read.
  auto directory = FileHandle::forReadingFrom(URL::fileURL(dir.path(), true));
  ASSERT_TRUE(directory.ok());
  EXPECT_EQ(directory->read(10).error().code, EISDIR);
}

}  // namespace
