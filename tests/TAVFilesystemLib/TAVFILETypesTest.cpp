/*
 * Checks the library's small value types and the lookup of its standard directories. Most tests
 * compare conversions in memory with tables of expected values, including input of the wrong type
 * or spelling. The directory test needs the sandbox fixture, because a lookup depends on what
 * exists on disk and can mark a folder there. Its steps run in order: the NoCloud folder is looked
 * up while missing, then created, then looked up again.
 */
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <chrono>
#include <filesystem>

#include "SandboxFixture.h"
#include "TAVFilesystemLib/TAVFILEEncoding.h"
#include "TAVFilesystemLib/TAVFILEItemAttributeModel.h"
#include "TAVFilesystemLib/TAVFILEStringEncoding.h"

using std::chrono::system_clock;
using TAVFilesystemLib::encode;
using TAVFilesystemLib::fetchURL;
using TAVFilesystemLib::rawValue;
using TAVFilesystemLib::TAVFILEStringEncodingFromRawValue;

namespace {

TEST(TAVFILEStringEncodingTest, RawValuesAreExact) {
  // Matching is exact, so another case, a hyphen or a trailing blank gives nullopt and is not
  // corrected.
  const std::pair<std::string, std::optional<TAVFILEStringEncoding>> rows[] = {
      {"ascii", TAVFILEStringEncoding::ascii}, {"utf8", TAVFILEStringEncoding::utf8},
      {"utf16", TAVFILEStringEncoding::utf16}, {"UTF8", std::nullopt},
      {"utf-8", std::nullopt},                 {"Ascii", std::nullopt},
      {"", std::nullopt},                      {"utf16 ", std::nullopt},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(TAVFILEStringEncodingFromRawValue(text), expected) << text;
  // Converts each listed value to text and back; an encoding added to the enum has to be added to
  // this list by hand.
  for (auto e : {TAVFILEStringEncoding::ascii, TAVFILEStringEncoding::utf8, TAVFILEStringEncoding::utf16})
    EXPECT_EQ(TAVFILEStringEncodingFromRawValue(rawValue(e)), e);
}

TEST(TAVFILEEncodingTest, EqualityComparesCaseAndEncoding) {
  EXPECT_EQ(TAVFILEEncoding::string(TAVFILEStringEncoding::utf8), TAVFILEEncoding::string(TAVFILEStringEncoding::utf8));
  EXPECT_NE(TAVFILEEncoding::string(TAVFILEStringEncoding::utf8), TAVFILEEncoding::string(TAVFILEStringEncoding::utf16));
  // Two different cases must compare unequal even though one of them carries no encoding to
  // compare.
  EXPECT_NE(TAVFILEEncoding::string(TAVFILEStringEncoding::utf8), TAVFILEEncoding::byteBuffer());
  EXPECT_EQ(TAVFILEEncoding::byteBuffer(), TAVFILEEncoding::byteBuffer());
  EXPECT_EQ(TAVFILESearchPath::raw(), TAVFILESearchPath::raw());
  EXPECT_NE(TAVFILESearchPath::directory(TAVFILEDirectoryType::cache), TAVFILESearchPath::raw());
}

TEST(TAVFILEItemTypeTest, EncodesAsOneKeyWithAnEmptyContainer) {
  auto directory = encode(TAVFILEItemType::directory);
  ASSERT_EQ(directory.size(), 1u);
  // Stops the test when the key is missing or holds another type, since the next line dereferences
  // the pointer.
  ASSERT_NE(platform::anyGet<platform::AnyDictionary>(directory, "directory"), nullptr);
  EXPECT_TRUE(platform::anyGet<platform::AnyDictionary>(directory, "directory")->empty());
  auto file = encode(TAVFILEItemType::file);
  ASSERT_EQ(file.size(), 1u);
  EXPECT_TRUE(platform::anyGet<platform::AnyDictionary>(file, "file")->empty());
  // Joining the two keys checks their spelling and their order at once.
  EXPECT_EQ(std::string(TAVFILEItemTypeCodingKeys[0]) + TAVFILEItemTypeCodingKeys[1], "directoryfile");
}

TEST(TAVFILEItemAttributeModelTest, CreateFromAttributeDictionaries) {
  // Builds a time point from seconds since the epoch; the cast is needed because the clock counts
  // in its own ticks and not in fractional seconds.
  auto at = [](double seconds) {
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(std::chrono::duration<double>(seconds)));
  };
  struct Row {
    const char* why;
    platform::AnyDictionary attributes;
    // Filled in the order creation time, modification time, size, type. Times are in milliseconds:
    // 1.5 seconds becomes 1500.0, and -2.25, before the epoch, stays negative as -2250.0.
    TAVFILEItemAttributeModel expected;
  };
  // A missing value or one of an unexpected type falls back to zero or to file without an error. A
  // size of -1 gives 0 and does not wrap to a huge unsigned number, and 3.0 is not converted. Only
  // the directory type string yields directory, so a symbolic link counts as a file.
  const Row rows[] = {
      {"empty", {}, {0, 0, 0, TAVFILEItemType::file}},
      {"dates and size",
       {{"NSFileCreationDate", at(1.5)}, {"NSFileModificationDate", at(-2.25)}, {"NSFileSize", std::uint64_t{42}}},
       {1500.0, -2250.0, 42, TAVFILEItemType::file}},
      {"directory", {{"NSFileType", std::string("NSFileTypeDirectory")}}, {0, 0, 0, TAVFILEItemType::directory}},
      {"link", {{"NSFileType", std::string("NSFileTypeSymbolicLink")}}, {0, 0, 0, TAVFILEItemType::file}},
      {"regular", {{"NSFileType", std::string("NSFileTypeRegular")}}, {0, 0, 0, TAVFILEItemType::file}},
      {"unknown string", {{"NSFileType", std::string("whatever")}}, {0, 0, 0, TAVFILEItemType::file}},
      {"type not a string", {{"NSFileType", std::int64_t{1}}}, {0, 0, 0, TAVFILEItemType::file}},
      {"size as text", {{"NSFileSize", std::string("12")}}, {0, 0, 0, TAVFILEItemType::file}},
      {"negative size", {{"NSFileSize", std::int64_t{-1}}}, {0, 0, 0, TAVFILEItemType::file}},
      {"size as double", {{"NSFileSize", 3.0}}, {0, 0, 0, TAVFILEItemType::file}},
      {"date as number", {{"NSFileCreationDate", 5.0}}, {0, 0, 0, TAVFILEItemType::file}},
  };
  for (const auto& row : rows) EXPECT_EQ(TAVFILEItemAttributeModel::create(row.attributes), row.expected) << row.why;
}

// Adds nothing to the fixture; it gives these tests their own suite name along with the sandbox's
// root and file manager.
class TAVFILEDirectoryTypeTest : public SandboxFixture {};

TEST_F(TAVFILEDirectoryTypeTest, LookupsAndTheNoCloudFolder) {
  using platform::URL;
  // The trailing slashes matter, because they are part of the URLs being compared.
  EXPECT_EQ(fetchURL(TAVFILEDirectoryType::cache, *files), URL::fileURL(root + "/Library/Caches/"));
  EXPECT_EQ(fetchURL(TAVFILEDirectoryType::document, *files), URL::fileURL(root + "/Documents/"));
  EXPECT_EQ(fetchURL(TAVFILEDirectoryType::library, *files), URL::fileURL(root + "/Library/"));
  EXPECT_EQ(fetchURL(TAVFILEDirectoryType::temporary, *files), URL::fileURL(root + "/tmp/"));

  // Without the folder: its URL all the same, nothing made, no error.
  EXPECT_EQ(fetchURL(TAVFILEDirectoryType::notSyncedLibrary, *files), URL::fileURL(root + "/Library/NoCloud"));
  EXPECT_FALSE(std::filesystem::exists(root + "/Library/NoCloud"));

  // Once it exists, the next lookup flags it (and infers the directory).
  std::filesystem::create_directory(root + "/Library/NoCloud");
  EXPECT_EQ(fetchURL(TAVFILEDirectoryType::notSyncedLibrary, *files), URL::fileURL(root + "/Library/NoCloud/"));
  char value[4] = {};
  // getxattr returns the length of the value, so 1 means that the attribute is present with a
  // single byte, while a missing attribute would give -1.
  EXPECT_EQ(::getxattr((root + "/Library/NoCloud").c_str(), "user.gangway.exclude-from-backup", value, sizeof value), 1);

  // With no sandbox the document lookup has no answer, and neither has the NoCloud folder, which
  // lies inside the library; the temporary directory is still found.
  platform::FileManager noSandbox;
  EXPECT_EQ(fetchURL(TAVFILEDirectoryType::document, noSandbox), std::nullopt);
  EXPECT_EQ(fetchURL(TAVFILEDirectoryType::notSyncedLibrary, noSandbox), std::nullopt);
  EXPECT_TRUE(fetchURL(TAVFILEDirectoryType::temporary, noSandbox).has_value());
}

}  // namespace
