/*
 * Checks conversion between bytes and UTF-8 text in each encoding, first in memory and then
 * through a file. Input that does not fit the encoding is refused as a whole: the in-memory
 * functions return no value, and the file functions return an error.
 */
#include "platform/StringEncoding.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

using platform::Data;
using platform::StringEncoding;

namespace {

// Takes ints so that characters and bytes above 127 can be mixed in one list without narrowing
// errors.
Data bytes(std::initializer_list<int> values) {
  Data out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(StringEncodingTest, DecodingTable) {
  struct Row {
    const char* why;
    Data input;
    StringEncoding encoding;
    std::optional<std::string> expected;
  };
  // C0 AF is a slash spread over two bytes, which UTF-8 forbids. 3D D8 00 DE holds the
  // little-endian units D83D and DE00, the pair for U+1F600, or F0 9F 98 80 in UTF-8. A byte order
  // mark chooses the order and is not part of the text.
  const Row rows[] = {
      {"ascii", bytes({'h', 'i'}), StringEncoding::ascii, "hi"},
      {"ascii refuses high bytes", bytes({'h', 0xE9}), StringEncoding::ascii, std::nullopt},
      {"utf8 two-byte", bytes({'a', 0xC3, 0xA9}), StringEncoding::utf8, "a\xC3\xA9"},
      {"utf8 cut inside a character", bytes({'a', 0xC3}), StringEncoding::utf8, std::nullopt},
      {"utf8 overlong", bytes({0xC0, 0xAF}), StringEncoding::utf8, std::nullopt},
      {"utf8 surrogate", bytes({0xED, 0xA0, 0x80}), StringEncoding::utf8, std::nullopt},
      {"utf8 past U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), StringEncoding::utf8, std::nullopt},
      {"utf16 with LE mark", bytes({0xFF, 0xFE, 'h', 0, 'i', 0}), StringEncoding::utf16, "hi"},
      {"utf16 with BE mark", bytes({0xFE, 0xFF, 0, 'h', 0, 'i'}), StringEncoding::utf16, "hi"},
      {"utf16 without mark is LE", bytes({'h', 0, 'i', 0}), StringEncoding::utf16, "hi"},
      {"utf16 surrogate pair", bytes({0x3D, 0xD8, 0x00, 0xDE}), StringEncoding::utf16, "\xF0\x9F\x98\x80"},
      {"utf16 odd length", bytes({'h', 0, 'i'}), StringEncoding::utf16, std::nullopt},
      {"utf16 lone high surrogate", bytes({0x3D, 0xD8, 'a', 0}), StringEncoding::utf16, std::nullopt},
      {"utf16 lone low surrogate", bytes({0x00, 0xDE}), StringEncoding::utf16, std::nullopt},
      {"empty", bytes({}), StringEncoding::utf16, ""},
  };
  for (const auto& row : rows) EXPECT_EQ(platform::decodeString(row.input, row.encoding), row.expected) << row.why;
}

TEST(StringEncodingTest, EncodingTable) {
  EXPECT_EQ(platform::encodeString("hi", StringEncoding::ascii), bytes({'h', 'i'}));
  EXPECT_EQ(platform::encodeString("h\xC3\xA9", StringEncoding::ascii), std::nullopt);
  EXPECT_EQ(platform::encodeString("h\xC3\xA9", StringEncoding::utf8), bytes({'h', 0xC3, 0xA9}));
  EXPECT_EQ(platform::encodeString("h\xC3", StringEncoding::utf8), std::nullopt);
  // UTF-16 output is little-endian and starts with its mark, even for an empty string.
  EXPECT_EQ(platform::encodeString("h\xF0\x9F\x98\x80", StringEncoding::utf16),
            bytes({0xFF, 0xFE, 'h', 0, 0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(platform::encodeString("", StringEncoding::utf16), bytes({0xFF, 0xFE}));
}

TEST(StringEncodingTest, WholeFileRoundTripAndErrors) {
  testsupport::TempDir dir;
  auto url = platform::URL::fileURL(dir / "t.txt");
  ASSERT_TRUE(platform::writeString("caf\xC3\xA9", url, StringEncoding::utf16).ok());
  // The length is given because the text contains zero bytes: 2 for the mark and 2 for each of 4
  // characters. The literal is split after FE because the c that follows is a hex digit and would
  // be read as part of the escape.
  EXPECT_EQ(dir.read("t.txt"), std::string("\xFF\xFE" "c\0a\0f\0\xE9\0", 10));
  EXPECT_EQ(platform::readString(url, StringEncoding::utf16).value(), "caf\xC3\xA9");

  // The file still holds the UTF-16 bytes, whose first byte, FF, is not ASCII. The message gives
  // the file's name without its folder.
  auto bad = platform::readString(url, StringEncoding::ascii);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), (platform::PlatformError{"StringEncoding", 261,
                                                  "The file \"t.txt\" couldn't be opened using text encoding ASCII."}));
  auto unwritable = platform::writeString("\xC3\xA9", url, StringEncoding::ascii);
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().code, 517);
  // A missing file keeps the system's error number, unlike the encoding errors above.
  EXPECT_EQ(platform::readString(platform::URL::fileURL(dir / "none"), StringEncoding::utf8).error().code, ENOENT);
}

}  // namespace
