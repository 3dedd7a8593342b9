/*
 * Exercises the file manager of the library on real files in a fresh sandbox: making, listing and
 * removing directories, reading, saving and appending, attributes, renaming and copying. The tests
 * prepare the disk directly through the fixture or std::filesystem, call the manager with file
 * URLs, and then compare both the returned value or error and what is left on disk. Failures
 * matter as much as results: a missing item has to come back as fileNotFound with its path, and a
 * failed operation must leave existing files as they were. Two tests replace the platform file
 * manager by a subclass, one to watch the writes and one to make moves and copies fail.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "SandboxFixture.h"

namespace fs = std::filesystem;
using platform::URL;

namespace {

// The value is given in UTF-8 whatever the encoding is; the encoding decides which bytes reach the
// disk.
TAVFILEEncodingValueMapper text(const std::string& value, TAVFILEStringEncoding e = TAVFILEStringEncoding::utf8) {
  return TAVFILEEncodingValueMapper::string(e, value);
}
// Copies by the string's length, so zero bytes inside it are kept.
TAVFILEEncodingValueMapper bytes(const std::string& value) {
  return TAVFILEEncodingValueMapper::byteBuffer(platform::Data(value.begin(), value.end()));
}
// Brings text and bytes to one form for comparing. A value that is not text must have the byte
// buffer case, which is dereferenced unchecked.
std::string contentOf(const TAVFILEEncodingValueMapper& value) {
  if (const auto* s = value.stringCase()) return s->value;
  const auto& data = value.byteBufferCase()->value;
  return std::string(data.begin(), data.end());
}

TAVFILEFailure notFound(const std::string& path) { return TAVFILEFileManagerError::fileNotFound(path); }

class TAVFILEManagerTest : public SandboxFixture {};

TEST_F(TAVFILEManagerTest, CreateDirectory) {
  // Neither "a" nor "a/b" exists, so without the recursive flag the call must fail and must not
  // leave "a" behind.
  auto missingParent = manager.createDirectory(doc("a/b/c"), false);
  ASSERT_FALSE(missingParent.ok());
  EXPECT_EQ(missingParent.error(), TAVFILEFailure(TAVFILEFileManagerError::missingParentFolder()));
  EXPECT_FALSE(existsInDocuments("a"));

  ASSERT_TRUE(manager.createDirectory(doc("a/b/c"), true).ok());
  EXPECT_TRUE(fs::is_directory(documents + "/a/b/c"));
  ASSERT_TRUE(manager.createDirectory(doc("a/d"), false).ok());

  write("file.txt", "x");
  // Unlike mkdir -p, the recursive flag does not turn an existing directory into a success, and a
  // plain file in the place gives the same error as a directory.
  for (const auto& existing : {doc("a/b/c"), doc("file.txt")}) {
    for (bool recursive : {false, true}) {
      auto again = manager.createDirectory(existing, recursive);
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(again.error().localizedDescription(), "The directory you are trying to create already exists.");
    }
  }
}

TEST_F(TAVFILEManagerTest, RemoveDirectory) {
  // The recursive flag does not make a missing directory acceptable.
  auto missing = manager.removeDirectory(doc("none"), true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), notFound(documents + "/none"));

  // A hidden file is the sole entry, so the check for emptiness has to count names beginning with
  // a dot.
  write("full/.hidden", "");
  auto notEmpty = manager.removeDirectory(doc("full"), false);
  ASSERT_FALSE(notEmpty.ok());
  EXPECT_EQ(notEmpty.error(), TAVFILEFailure(TAVFILEDirectoryManagerError::notEmpty()));
  EXPECT_TRUE(existsInDocuments("full/.hidden"));
  ASSERT_TRUE(manager.removeDirectory(doc("full"), true).ok());
  EXPECT_FALSE(existsInDocuments("full"));

  fs::create_directory(documents + "/empty");
  ASSERT_TRUE(manager.removeDirectory(doc("empty"), false).ok());
  EXPECT_FALSE(existsInDocuments("empty"));

  write("plain.txt", "x");
  // Without the recursive flag the content is looked at first, and listing a plain file fails with
  // ENOTDIR. With the flag no such check stops the removal.
  auto listingAFile = manager.removeDirectory(doc("plain.txt"), false);
  ASSERT_FALSE(listingAFile.ok());
  EXPECT_EQ(listingAFile.error().get<platform::PlatformError>()->code, ENOTDIR);
  ASSERT_TRUE(manager.removeDirectory(doc("plain.txt"), true).ok());  // removed all the same
  EXPECT_FALSE(existsInDocuments("plain.txt"));
}

TEST_F(TAVFILEManagerTest, ListDirectory) {
  fs::create_directory(documents + "/empty");
  // The trailing slash in the URL must not matter, and an empty directory is an empty list, not an
  // error.
  EXPECT_TRUE(manager.listDirectory(doc("empty/"))->empty());
  write("some/.dot", "");
  write("some/a.txt", "");
  auto entries = manager.listDirectory(URL::fileURL(documents + "/some/"));
  ASSERT_TRUE(entries.ok());
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.lastPathComponent());
  // The order in which a directory yields its entries is not defined, so the names are sorted
  // before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".dot", "a.txt"}));
  EXPECT_EQ(manager.listDirectory(doc("gone")).error(), notFound(documents + "/gone"));
}

// The listing with attributes gives what listDirectory and getItemAttributes
// give one by one, links included, and fails as they fail.
TEST_F(TAVFILEManagerTest, ListDirectoryWithAttributes) {
  write("mixed/a.txt", "12345");
  write("mixed/.hidden", "");
  fs::create_directory(documents + "/mixed/sub");
  // The link's target exists, so its attributes can be read; a link to nothing is added further
  // down.
  fs::create_symlink(documents + "/mixed/a.txt", documents + "/mixed/link");
  auto listed = manager.listDirectoryWithAttributes(doc("mixed"));
  auto entries = manager.listDirectory(doc("mixed"));
  ASSERT_TRUE(listed.ok());
  ASSERT_TRUE(entries.ok());
  // Stops the test if the sizes differ, since the loop uses one index for both lists.
  ASSERT_EQ(listed->size(), entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    // Compared index by index, so the two listings must also agree in their order while the
    // directory does not change.
    EXPECT_EQ((*listed)[i].first, (*entries)[i]);
    auto attributes = manager.getItemAttributes((*entries)[i]);
    ASSERT_TRUE(attributes.ok());
    EXPECT_EQ((*listed)[i].second, *attributes) << (*entries)[i].absoluteString();
  }
  EXPECT_EQ(manager.listDirectoryWithAttributes(doc("gone")).error(), notFound(documents + "/gone"));

  // One entry whose attributes cannot be read makes the whole listing fail; it is not left out.
  fs::create_symlink(documents + "/nowhere", documents + "/mixed/dangling");
  EXPECT_EQ(manager.listDirectoryWithAttributes(doc("mixed")).error(),
            manager.getItemAttributes(doc("mixed/dangling")).error());
  // The error names the link itself and not the target that is missing.
  EXPECT_EQ(manager.listDirectoryWithAttributes(doc("mixed")).error(), notFound(documents + "/mixed/dangling"));
}

TEST_F(TAVFILEManagerTest, ReadRanges) {
  write("digits.txt", "0123456789");
  struct Row {
    std::int64_t offset, length;
    std::string expected;
  };
  // A length of 0 or below reads to the end, and an offset past the end gives an empty result
  // instead of an error. A negative offset counts as 0 and does not shorten the length: {-5, 2}
  // gives "01".
  const Row rows[] = {
      {0, 0, "0123456789"}, {0, -1, "0123456789"}, {5, -1, "56789"}, {0, 3, "012"},
      {8, 5, "89"},         {20, -1, ""},          {20, 5, ""},     {-5, 0, "0123456789"},
      {-5, 2, "01"},        {3, 4, "3456"},
  };
  // ASCII uses one byte for a character, so the same rows hold for bytes and for text.
  for (auto encoding : {TAVFILEEncoding::byteBuffer(), TAVFILEEncoding::string(TAVFILEStringEncoding::ascii)}) {
    for (const auto& row : rows) {
      auto read = manager.readEntireFile(doc("digits.txt"), encoding, row.offset, row.length);
      ASSERT_TRUE(read.ok()) << row.offset << "," << row.length;
      EXPECT_EQ(contentOf(*read), row.expected) << row.offset << "," << row.length;
      // The kind of the result follows the encoding that was asked for, also when the result is
      // empty.
      EXPECT_EQ(read->stringCase() != nullptr, encoding.stringEncoding().has_value());
    }
  }
  // Offset and length count bytes, not characters, so a length of 2 is a single UTF-16 unit.
  // Without a byte order mark the unit is taken as little-endian: 30 31 becomes 0x3130.
  auto utf16 = manager.readEntireFile(doc("digits.txt"), TAVFILEEncoding::string(TAVFILEStringEncoding::utf16), 0, 2);
  ASSERT_TRUE(utf16.ok());
  ASSERT_NE(utf16->stringCase(), nullptr);
  EXPECT_EQ(utf16->stringCase()->encoding, TAVFILEStringEncoding::utf16);
  EXPECT_EQ(utf16->stringCase()->value, "\xE3\x84\xB0");  // "01" read as one little-endian unit, U+3130
}

TEST_F(TAVFILEManagerTest, ReadFailures) {
  write("bad.txt", "ab\xFF\xFE\xFD");
  // Undecodable text gives different errors by the kind of read: the whole file fails with the
  // platform's error, a range with the library's cantDecodeData. A caller that looks for one of
  // them misses the other.
  auto whole = manager.readEntireFile(doc("bad.txt"), TAVFILEEncoding::string(TAVFILEStringEncoding::utf8));
  ASSERT_FALSE(whole.ok());
  ASSERT_NE(whole.error().get<platform::PlatformError>(), nullptr);
  EXPECT_EQ(whole.error().get<platform::PlatformError>()->code, 261);
  auto partial = manager.readEntireFile(doc("bad.txt"), TAVFILEEncoding::string(TAVFILEStringEncoding::utf8), 1, 3);
  ASSERT_FALSE(partial.ok());
  EXPECT_EQ(partial.error().localizedDescription(), "Can't decode data using encoding .utf8.");

  write("caf\xC3\xA9.txt", "caf\xC3\xA9");
  // The name and the content end in a two-byte character. Four of the five bytes stop after C3,
  // and a range read reports that as an error, whereas the chunked reader would carry the byte
  // over.
  auto cut = manager.readEntireFile(doc("caf\xC3\xA9.txt"), TAVFILEEncoding::string(TAVFILEStringEncoding::utf8), 0, 4);
  EXPECT_EQ(cut.error(), TAVFILEFailure(TAVFILEFileManagerError::cantDecodeData(TAVFILEStringEncoding::utf8)));

  auto missing = manager.readEntireFile(doc("a space.txt"), TAVFILEEncoding::byteBuffer());
  ASSERT_FALSE(missing.ok());
  // The message shows the plain path with its space, not the percent-encoded form of the URL.
  EXPECT_EQ(missing.error().localizedDescription(), "Can't find file at path '" + documents + "/a space.txt'.");

  fs::create_directory(documents + "/folder");
  // A directory exists, so this is the platform's EISDIR and not fileNotFound.
  auto folder = manager.readEntireFile(URL::fileURL(documents + "/folder/"), TAVFILEEncoding::byteBuffer());
  EXPECT_EQ(folder.error().get<platform::PlatformError>()->code, EISDIR);
}

// Every read tells an item that is not there (fileNotFound, with its path)
// from one that is there but cannot be opened (the platform's error): a
// socket can be looked at but not opened.
TEST_F(TAVFILEManagerTest, ReadsTellAMissingItemFromOneThatDoesNotOpen) {
  fs::create_symlink(documents + "/nowhere.txt", documents + "/dangling.txt");
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // Zeroed first, because the path is copied without its terminator. The strict size check below
  // leaves room for at least one zero byte after it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = documents + "/socket";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  // Binding is what creates the socket's entry in the directory. Opening such an entry like a file
  // fails, though its attributes can be read.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Only the returned status counts in this test, so the size and the blocks are thrown away.
  auto ignore = [](std::uint64_t) {};
  auto drop = [](const std::uint8_t*, std::size_t) {};
  const TAVFILEEncoding bytes = TAVFILEEncoding::byteBuffer();
  // Brings the whole read, the range read and the block-wise read to one signature, dropping the
  // value, so that the same rows run against each of them.
  const std::function<TAVFILEStatus(const URL&)> reads[] = {
      [&](const URL& url) -> TAVFILEStatus {
        auto read = manager.readEntireFile(url, bytes);
        if (!read.ok()) return platform::fail(read.error());
        return platform::ok();
      },
      [&](const URL& url) -> TAVFILEStatus {
        auto read = manager.readEntireFile(url, bytes, 1, 2);  // partial
        if (!read.ok()) return platform::fail(read.error());
        return platform::ok();
      },
      [&](const URL& url) { return manager.readEntireFileInBlocks(url, 0, -1, ignore, drop); },
  };
  struct Row {
    const char* name;
    bool missing;  // fileNotFound; else a platform error
  };
  const Row rows[] = {
      {"absent.txt", true},    // nothing there
      {"dangling.txt", true},  // a link to nothing
      {"socket", false},       // there, but no file to open
  };
  for (const auto& read : reads) {
    for (const auto& row : rows) {
      auto failed = read(doc(row.name));
      ASSERT_FALSE(failed.ok()) << row.name;
      // A missing item is compared with its exact path. For the socket it is enough that the error
      // is a platform error, which fileNotFound is not.
      if (row.missing)
        EXPECT_EQ(failed.error(), notFound(documents + "/" + row.name)) << row.name;
      else
        EXPECT_NE(failed.error().get<platform::PlatformError>(), nullptr) << row.name;
    }
  }
  ::close(sock);
}

// The block-wise read yields what readEntireFile yields as bytes, for every
// range and across several blocks, and fails the same way.
TEST_F(TAVFILEManagerTest, ReadInBlocksMatchesReadEntireFile) {
  write("digits.txt", "0123456789");
  // Three MiB and 7 bytes, so the size is no multiple of a power of two above 1 and a last partial
  // block is likely to be needed.
  std::string large((3 << 20) + 7, '\0');
  // The pattern repeats after 251 bytes, a prime, so blocks of a power-of-two size that were
  // swapped or repeated would not match by chance.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7919 % 251);
  write("large.bin", large);
  struct Row {
    const char* file;
    std::int64_t offset, length;
    // The number of bytes that will really come, not the length asked for: offset 8 and length 5
    // in a file of ten bytes announce 2.
    std::uint64_t expected;  // what `expect` is told
  };
  const Row rows[] = {
      {"digits.txt", 0, 0, 10}, {"digits.txt", 5, -1, 5},     {"digits.txt", 8, 5, 2}, {"digits.txt", 20, 5, 0},
      {"digits.txt", -5, 2, 2}, {"digits.txt", 3, 4, 4},      {"large.bin", 0, -1, large.size()},
      {"large.bin", 1, -1, large.size() - 1},                 {"large.bin", 100, (2 << 20) + 1, (2 << 20) + 1},
  };
  for (const auto& row : rows) {
    // The ordinary read of the same range serves as the reference for the block-wise one.
    auto whole = manager.readEntireFile(doc(row.file), TAVFILEEncoding::byteBuffer(), row.offset, row.length);
    ASSERT_TRUE(whole.ok());
    std::string blocks;
    // A list and not a single number, so that the comparison below also proves that the size is
    // announced exactly once, even when it is 0.
    std::vector<std::uint64_t> expected;
    auto read = manager.readEntireFileInBlocks(
        doc(row.file), row.offset, row.length, [&](std::uint64_t size) { expected.push_back(size); },
        [&](const std::uint8_t* bytes, std::size_t size) { blocks.append(reinterpret_cast<const char*>(bytes), size); });
    ASSERT_TRUE(read.ok()) << row.file << " " << row.offset << "," << row.length;
    EXPECT_EQ(blocks, contentOf(*whole)) << row.file << " " << row.offset << "," << row.length;
    EXPECT_EQ(expected, std::vector<std::uint64_t>{row.expected}) << row.file << " " << row.offset;
  }

  auto ignore = [](std::uint64_t) {};
  auto drop = [](const std::uint8_t*, std::size_t) {};
  auto missing = manager.readEntireFileInBlocks(doc("a space.txt"), 0, -1, ignore, drop);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().localizedDescription(), "Can't find file at path '" + documents + "/a space.txt'.");
  fs::create_directory(documents + "/folder");
  // An item that is a directory fails with the same platform code as in readEntireFile.
  auto folder = manager.readEntireFileInBlocks(URL::fileURL(documents + "/folder/"), 0, -1, ignore, drop);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().get<platform::PlatformError>()->code, EISDIR);
}

TEST_F(TAVFILEManagerTest, SaveFile) {
  write("long.txt", "a much longer old content");
  // The new content is shorter than the old, so any part of the old text that was not cut off
  // would show in the comparison.
  ASSERT_TRUE(manager.saveFile(doc("long.txt"), text("short"), false).ok());
  EXPECT_EQ(read("long.txt"), "short");
  // The length is given explicitly because the literal begins with a zero byte, at which a plain C
  // string would end.
  ASSERT_TRUE(manager.saveFile(doc("raw.bin"), bytes(std::string("\0\1\2", 3)), false).ok());
  EXPECT_EQ(read("raw.bin"), std::string("\0\1\2", 3));
  ASSERT_TRUE(manager.saveFile(doc("u16.txt"), text("hi", TAVFILEStringEncoding::utf16), false).ok());
  // Saving as UTF-16 puts the byte order mark FF FE first and then little-endian units: 2 bytes of
  // mark and 4 of text make 6.
  EXPECT_EQ(read("u16.txt"), std::string("\xFF\xFEh\0i\0", 6));

  auto missingParent = manager.saveFile(doc("x/y/z.txt"), text("t"), false);
  EXPECT_EQ(missingParent.error(), TAVFILEFailure(TAVFILEFileManagerError::missingParentFolder()));
  // The refused save must not have made a part of the missing path.
  EXPECT_FALSE(existsInDocuments("x"));
  // With the flag set, both missing levels, x and x/y, are made before the file is written.
  ASSERT_TRUE(manager.saveFile(doc("x/y/z.txt"), text("t"), true).ok());
  EXPECT_EQ(read("x/y/z.txt"), "t");

  auto notAscii = manager.saveFile(doc("n.txt"), text("caf\xC3\xA9", TAVFILEStringEncoding::ascii), false);
  ASSERT_FALSE(notAscii.ok());
  // Text that does not fit the encoding comes back from saveFile as a platform error; appending to
  // an existing file reports the same problem as cantDecodeData.
  EXPECT_EQ(notAscii.error().get<platform::PlatformError>()->code, 517);
}

// Bytes kept in a decoded text's storage are written as a byte buffer is:
// whole (saveFile), as a new file and at the end of one (appendData); the
// file manager is handed the storage itself, not a copy of it.
TEST_F(TAVFILEManagerTest, BytesInTextAreWrittenFromTheirOwnStorage) {
  // Notes where the bytes of each write lie in memory and then lets the real file manager write
  // them, so the file on disk can be checked as well.
  class RecordingFileManager : public platform::FileManager {
   public:
    using platform::FileManager::FileManager;
    platform::Status<> writeContents(platform::ByteView data, const URL& url,
                                     platform::ExistingDestination existing) const override {
      written.push_back(data.data());
      return platform::FileManager::writeContents(data, url, existing);
    }
    // Mutable because the overridden method is const. The pointers are kept for comparing and are
    // not dereferenced.
    mutable std::vector<const std::uint8_t*> written;
  };
  auto recording = std::make_shared<RecordingFileManager>(sandbox);
  TAVFILEManager recorded{recording};
  auto inText = [](std::string storage) { return TAVFILEEncodingValueMapper::byteBufferInText(std::move(storage)); };

  // Kept in a variable because its address is compared after the save. The byte AB is not valid
  // UTF-8 in this form, so the content would not survive being treated as text.
  auto content = inText(std::string(5000, '\xAB'));
  ASSERT_TRUE(recorded.saveFile(doc("in-text.bin"), content, false).ok());
  EXPECT_EQ(read("in-text.bin"), std::string(5000, '\xAB'));
  ASSERT_EQ(recording->written.size(), 1u);
  // Equal addresses prove that no copy was made on the way; equal content alone would not show it.
  EXPECT_EQ(recording->written[0], content.bytes()->data());

  // The first call finds no file and creates it, the second one adds to its end, so both ways of
  // appending are used.
  ASSERT_TRUE(recorded.appendData(inText(std::string("\0\1", 2)), doc("appended.bin"), false).ok());
  ASSERT_TRUE(recorded.appendData(inText(std::string("\2\3", 2)), doc("appended.bin"), false).ok());
  EXPECT_EQ(read("appended.bin"), std::string("\0\1\2\3", 4));
  EXPECT_EQ(contentOf(recorded.readEntireFile(doc("appended.bin"), TAVFILEEncoding::byteBuffer()).value()),
            std::string("\0\1\2\3", 4));
}

// A missing name without extension resolves to a URL ending in "/"; writing
// there makes a file of that name, which later resolves without the "/".
TEST_F(TAVFILEManagerTest, NewFilesWithoutExtension) {
  auto search = TAVFILESearchPath::directory(TAVFILEDirectoryType::document);
  auto fresh = manager.getFileURL("notes", search);
  // As nothing of that name exists yet, the resolved URL has the form of a directory, and saving
  // must nevertheless accept it as a file name.
  ASSERT_EQ(fresh->absoluteString(), URL::fileURL(documents + "/notes/").absoluteString());
  ASSERT_TRUE(manager.saveFile(*fresh, text("one"), false).ok());
  EXPECT_EQ(read("notes"), "one");
  // The same name is resolved again because the answer depends on what is on disk now; the first
  // URL still carries the slash.
  auto existing = manager.getFileURL("notes", search);
  ASSERT_EQ(existing->absoluteString(), URL::fileURL(documents + "/notes").absoluteString());
  ASSERT_TRUE(manager.appendData(text(" two"), *existing, false).ok());
  EXPECT_EQ(contentOf(manager.readEntireFile(*existing, TAVFILEEncoding::byteBuffer()).value()), "one two");
  // Appending to a missing file must cope with the trailing slash in the same way as saving does.
  ASSERT_TRUE(manager.appendData(text("new"), *manager.getFileURL("other", search), false).ok());
  EXPECT_EQ(read("other"), "new");
}

TEST_F(TAVFILEManagerTest, AppendData) {
  // A missing file: exactly saveFile.
  EXPECT_EQ(manager.appendData(text("a"), doc("p/q.txt"), false).error(),
            TAVFILEFailure(TAVFILEFileManagerError::missingParentFolder()));
  // The flag for creating parents takes effect here because the file is missing and the append
  // becomes a save.
  ASSERT_TRUE(manager.appendData(text("a"), doc("p/q.txt"), true).ok());
  EXPECT_EQ(read("p/q.txt"), "a");

  // Text and bytes can be appended to the same file in turn, as the file itself keeps no record of
  // an encoding.
  ASSERT_TRUE(manager.appendData(text("b"), doc("p/q.txt"), false).ok());
  ASSERT_TRUE(manager.appendData(bytes("c"), doc("p/q.txt"), false).ok());
  EXPECT_EQ(read("p/q.txt"), "abc");

  auto notAscii = manager.appendData(text("\xC3\xA9", TAVFILEStringEncoding::ascii), doc("p/q.txt"), false);
  ASSERT_FALSE(notAscii.ok());
  EXPECT_EQ(notAscii.error().localizedDescription(), "Can't decode data using encoding .ascii.");
  // The text must be converted before anything is written, otherwise a failed append could leave
  // the file changed.
  EXPECT_EQ(read("p/q.txt"), "abc");

  fs::create_directory(documents + "/dir");
  auto toDirectory = manager.appendData(text("x"), URL::fileURL(documents + "/dir/"), false);
  // An existing directory is not treated as a missing file, so the append fails instead of falling
  // back to a save.
  EXPECT_EQ(toDirectory.error().get<platform::PlatformError>()->code, EISDIR);
}

TEST_F(TAVFILEManagerTest, ItemAttributes) {
  write("five.txt", "12345");
  fs::create_directory(documents + "/d");
  auto file = manager.getItemAttributes(doc("five.txt"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->type, TAVFILEItemType::file);
  EXPECT_EQ(file->size, 5u);
  // The timestamps are checked against what the system itself reports for the file.
  struct stat status {};
  ASSERT_EQ(::stat((documents + "/five.txt").c_str(), &status), 0);
  // Milliseconds with a fraction: 2 s and 500000000 ns would be 2 * 1000 + 500 = 2500.
  EXPECT_DOUBLE_EQ(file->modificationDateTimestamp,
                   static_cast<double>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1e6);
  // A lower bound that a time in milliseconds passes but the same time in seconds, a thousand
  // times smaller, would not.
  EXPECT_GT(file->creationDateTimestamp, 1.6e12);
  EXPECT_EQ(manager.getItemAttributes(URL::fileURL(documents + "/d/"))->type, TAVFILEItemType::directory);
  EXPECT_EQ(manager.getItemAttributes(doc("none")).error(), notFound(documents + "/none"));
}

TEST_F(TAVFILEManagerTest, URLsOfOtherSchemesNameNoFile) {
  write("here.txt", "x");
  // The URL's path is that of a real file, so only the scheme keeps it from being found. The first
  // character of the folder's path is dropped because the slash before it is already there.
  auto web = *URL::parse("http://127.0.0.1/" + documents.substr(1) + "/here.txt");
  EXPECT_EQ(manager.getItemAttributes(web).error(), notFound(documents + "/here.txt"));
  EXPECT_EQ(manager.readEntireFile(web, TAVFILEEncoding::byteBuffer()).error(), notFound(documents + "/here.txt"));
  EXPECT_EQ(manager.deleteFile(web).error(), notFound(documents + "/here.txt"));
  // Checked after the refused deletion: the path in the URL must not have been used on the disk.
  EXPECT_TRUE(existsInDocuments("here.txt"));
}

TEST_F(TAVFILEManagerTest, DeleteFile) {
  write("tree/a/b.txt", "x");
  // Despite its name, deleteFile takes a directory too and removes it with its content.
  ASSERT_TRUE(manager.deleteFile(URL::fileURL(documents + "/tree/")).ok());
  EXPECT_FALSE(existsInDocuments("tree"));
  EXPECT_EQ(manager.deleteFile(doc("tree")).error(), notFound(documents + "/tree"));
}

TEST_F(TAVFILEManagerTest, RenameAndCopy) {
  using Operation = TAVFILEStatus (TAVFILEManager::*)(const URL&, const URL&) const;
  // Pointers to the two methods, which have the same signature, let one list of steps run for
  // both.
  const std::pair<const char*, Operation> operations[] = {{"rename", &TAVFILEManager::renameItem},
                                                          {"copy", &TAVFILEManager::copyItem}};
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    // The expected difference between the two operations: the source is still there after a copy
    // and gone after a rename.
    bool isCopy = std::string(name) == "copy";
    write("src.txt", "new");
    write("dst.txt", "old content");
    // Equal URLs: nothing happens.
    ASSERT_TRUE((manager.*operation)(doc("src.txt"), doc("src.txt")).ok());
    EXPECT_EQ(read("src.txt"), "new");
    // Onto a file: replaced.
    ASSERT_TRUE((manager.*operation)(doc("src.txt"), doc("dst.txt")).ok());
    EXPECT_EQ(read("dst.txt"), "new");
    EXPECT_EQ(existsInDocuments("src.txt"), isCopy);
    // Onto a directory: the platform refuses, both stay.
    write("src.txt", "new");
    fs::create_directory(documents + "/folder");
    // An existing directory is not replaced and the file is not put inside it, as the mv and cp
    // commands would do.
    auto ontoDirectory = (manager.*operation)(doc("src.txt"), URL::fileURL(documents + "/folder/"));
    ASSERT_FALSE(ontoDirectory.ok());
    EXPECT_EQ(ontoDirectory.error().get<platform::PlatformError>()->code, EEXIST);
    EXPECT_TRUE(existsInDocuments("src.txt"));
    EXPECT_TRUE(fs::is_directory(documents + "/folder"));
    // A missing source, even with an existing destination.
    auto missing = (manager.*operation)(doc("none.txt"), doc("dst.txt"));
    // The error names the source, although the destination exists.
    EXPECT_EQ(missing.error(), notFound(documents + "/none.txt"));
    // A directory tree to a new name.
    write("tree/a/b.txt", "b");
    // The source URL ends in a slash and the destination does not; the whole tree still arrives
    // under the new name.
    ASSERT_TRUE((manager.*operation)(URL::fileURL(documents + "/tree/"), doc("tree2")).ok());
    EXPECT_EQ(read("tree2/a/b.txt"), "b");
    EXPECT_EQ(existsInDocuments("tree"), isCopy);
    // Clears the folder for the next operation. A tree2 left over from the rename would otherwise
    // stand in the way of the copy.
    fs::remove_all(documents);
    fs::create_directory(documents);
  }
}

// A file manager whose moves and copies fail after the library has decided
// to act.
class FailingActions : public platform::FileManager {
 public:
  using FileManager::FileManager;
  // Fails without touching the disk. The overridden methods receive the decision about an existing
  // destination and ignore it, so any change to the files would have to come from the library.
  platform::Status<> moveItem(const URL&, const URL&, platform::ExistingDestination) const override {
    return platform::fail(platform::PlatformError::fromErrno(EIO, "move"));
  }
  platform::Status<> copyItem(const URL&, const URL&, platform::ExistingDestination) const override {
    return platform::fail(platform::PlatformError::fromErrno(EIO, "copy"));
  }
};

TEST_F(TAVFILEManagerTest, AFailedRenameOrCopyKeepsTheDestination) {
  // Shares the fixture's sandbox, so this manager and the fixture's helpers work on the same
  // files.
  TAVFILEManager failing(std::make_shared<FailingActions>(sandbox));
  write("src.txt", "new");
  write("dst.txt", "precious");
  auto renamed = failing.renameItem(doc("src.txt"), doc("dst.txt"));
  ASSERT_FALSE(renamed.ok());
  // The platform's error has to arrive unchanged, wrapped but not replaced by one of the library's
  // own.
  EXPECT_EQ(renamed.error(), TAVFILEFailure(platform::PlatformError::fromErrno(EIO, "move")));
  auto copied = failing.copyItem(doc("src.txt"), doc("dst.txt"));
  EXPECT_EQ(copied.error(), TAVFILEFailure(platform::PlatformError::fromErrno(EIO, "copy")));
  // The destination would be lost if the library deleted it itself before asking for the move or
  // the copy.
  EXPECT_EQ(read("dst.txt"), "precious");
  EXPECT_EQ(read("src.txt"), "new");

}

TEST_F(TAVFILEManagerTest, ACopyThatFailsHalfwayKeepsTheDestination) {
  // A tree holding an item that cannot be copied (a named pipe) fails after
  // part of it has been copied.
  write("tree/a.txt", "a");
  // Creating a named pipe needs no reader or writer. The copy must refuse it by its type, since
  // opening a pipe for reading can block until someone writes.
  ASSERT_EQ(::mkfifo((documents + "/tree/pipe").c_str(), 0600), 0);
  write("dst", "precious");
  // The destination is an existing file, which a successful copy would replace; the failure must
  // come before that happens.
  auto copied = manager.copyItem(URL::fileURL(documents + "/tree/"), doc("dst"));
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().get<platform::PlatformError>()->code, ENOTSUP);
  EXPECT_EQ(read("dst"), "precious");
  std::vector<std::string> names;
  // The whole folder is listed, hidden names included, so a temporary copy left beside the
  // destination would appear as an extra name.
  for (const auto& entry : fs::directory_iterator(documents)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dst", "tree"}));  // no half-made copy left
}

}  // namespace
