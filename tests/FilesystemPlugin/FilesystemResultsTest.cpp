/*
 * Covers the number handling and the result format of the plugin: chunk sizes, timestamps and the
 * object that describes a file or folder. That object exists in two forms, a bridge object from
 * toJSResult and JSON text appended by appendJSResult, and the last test uses the first as the
 * reference for the second. A change to one form therefore has to be made in the other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FilesystemPlugin/FilesystemOperationExecutor.h"
#include "FilesystemPlugin/TAVFILEItemAttributeModelJSResult.h"
#include "bridge/BridgeJson.h"

using filesystem::roundedTimestamp;
using filesystem::toJSResult;

// For byte buffers the size is cut to a multiple of 3 and 3 is added, so 1000 becomes 999 + 3 =
// 1002 and an exact 3 still grows to 6. The cut goes toward zero, which is why -4 becomes -3 + 3 =
// 0.
TEST(FilesystemResults, ChunkSizeAdjustment) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  const auto bytes = TAVFILEEncoding::byteBuffer();
  struct Case {
    std::int64_t in;
    // Empty when adding 3 would leave the signed 64-bit range.
    std::optional<std::int64_t> out;
  } cases[] = {
      {1, 3},       {2, 3},          {3, 6},       {4, 6},       {1000, 1002},
      {1024, 1026}, {0, 3},          {-1, 3},      {-2, 3},      {-3, 0},
      {-4, 0},      {-6, -3},        {max - 4, max - 1},   {max - 2, max - 1},
      // max - 1 is a multiple of 3: adding 3 to it overflows.
      {max - 1, std::nullopt},       {max, std::nullopt},  {min, min + 2 + 3},
  };
  // Guards the premise of the rows near the maximum: max - 4 and max - 2 both cut to max - 4 and
  // end at max - 1, the largest result that fits.
  static_assert((std::numeric_limits<std::int64_t>::max() - 1) % 3 == 0);
  for (const auto& c : cases)
    EXPECT_EQ(FilesystemOperationExecutor::adjustedChunkSize(bytes, c.in), c.out) << c.in;
  // Sizes for text pass through unchanged, including negative ones and the maximum, so no overflow
  // case arises.
  for (auto encoding : {TAVFILEStringEncoding::ascii, TAVFILEStringEncoding::utf8, TAVFILEStringEncoding::utf16})
    for (std::int64_t size : {std::int64_t{1}, std::int64_t{5}, std::int64_t{-4}, max})
      EXPECT_EQ(FilesystemOperationExecutor::adjustedChunkSize(TAVFILEEncoding::string(encoding), size), size);
}

// Negative, NaN and too large inputs give 0. They need a check before the cast, since converting
// such a double to an unsigned integer is undefined in C++.
TEST(FilesystemResults, TimestampsRoundHalfAwayFromZero) {
  struct Case {
    double in;
    std::uint64_t out;
  } cases[] = {
      {1500.5, 1501}, {1500.4, 1500}, {1500.49999, 1500}, {0.5, 1}, {0, 0}, {-0.4, 0},
      {-1, 0},  // before 1970
      {1.7e12 + 0.5, 1700000000001}, {std::nan(""), 0}, {1e30, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(roundedTimestamp(c.in), c.out) << c.in;
}

TEST(FilesystemResults, ItemObjectHasTheSixKeys) {
  TAVFILEItemAttributeModel model;
  model.creationDateTimestamp = 1500.5;
  model.modificationDateTimestamp = 2500.4;
  // Larger than 32 bits can hold, so a narrowing on the way to the object would show.
  model.size = 5000000000ull;
  model.type = TAVFILEItemType::directory;
  auto url = platform::URL::fileURL("/sandbox/Documents/my dir", true);
  bridge::BridgeObject object = toJSResult(model, url);
  EXPECT_EQ(object.size(), 6u);
  EXPECT_EQ(object, (bridge::BridgeObject{{"name", "my dir"},
                                          {"type", "directory"},
                                          {"size", 5000000000ll},
                                          {"ctime", 1501},
                                          {"mtime", 2500},
                                          {"uri", url.absoluteString()}}));
  // The URL still denotes a folder, which shows that the type comes from the model and not from
  // the URL.
  model.type = TAVFILEItemType::file;
  EXPECT_EQ(*toJSResult(model, url).find("type"), bridge::BridgeValue("file"));
}

// A listing writes each item straight as JSON text: it must be exactly the
// text of the item object, whatever the name, numbers and times.
TEST(FilesystemResults, ItemTextIsTheTextOfTheItemObject) {
  constexpr auto maxSize = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* reason;
    const char* path;
    bool directory;
    double ctime, mtime;
    std::uint64_t size;
  } cases[] = {
      {"plain file", "/d/notes.txt", false, 1500.5, 2500.4, 5},
      {"folder: URL ends in a slash", "/d/my dir", true, 0, 0, 4096},
      {"quote, backslash and a control in the name", "/d/a\"b\\c\x01.txt", false, 1, 2, 0},
      {"bytes that are not UTF-8 become U+FFFD in the name", "/d/bad\xff\xfe.txt", false, 1, 2, 3},
      {"UTF-8 name, percent-encoded URL", "/d/\xc3\xa9t\xc3\xa9 & co", false, 1.7e12 + 0.6, 1.7e12, 7},
      {"size past the signed range", "/d/huge", false, 1, 1, maxSize},
      {"times with no value of their own are 0", "/d/odd", false, std::nan(""), -5, 1},
      {"times past the unsigned range are 0", "/d/far", false, 1e30, 1.8e19, 1},
  };
  for (const auto& c : cases) {
    TAVFILEItemAttributeModel model;
    model.creationDateTimestamp = c.ctime;
    model.modificationDateTimestamp = c.mtime;
    model.size = c.size;
    model.type = c.directory ? TAVFILEItemType::directory : TAVFILEItemType::file;
    auto url = platform::URL::fileURL(c.path, c.directory);
    // Existing text must survive, because the function appends to the caller's buffer.
    std::string text = "prefix";
    filesystem::appendJSResult(text, model, url);
    EXPECT_EQ(text, "prefix" + bridge::toJson(toJSResult(model, url))) << c.reason;
    // The estimate is exact when nothing needs escaping, in the URL or the JSON.
    if (url.absoluteString().find('%') == std::string::npos && bridge::isPlainJsonText(url.absoluteString())) {
      // The 6 is the length of "prefix", which the estimate does not count.
      EXPECT_EQ(filesystem::estimatedJSResultLength(model, url), text.size() - 6) << c.reason;
    }
  }
}
