#include "host/LineReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using host::LineReader;

namespace {

// What a reader handed over, in order: lines as they are, too-long lines as
// "<too long N>".
struct Recorded {
  std::vector<std::string> events;
};

// Feeds `input` in reads of at most `readSize` bytes (as a pipe delivers
// it), then ends the input.
std::vector<std::string> readAll(const std::string& input, std::size_t readSize, std::size_t maxLine,
                                 std::size_t largeLine = std::size_t(1) << 30) {
  Recorded recorded;
  LineReader reader(
      maxLine, largeLine, [&](std::string_view line) { recorded.events.emplace_back(line); },
      [&](std::size_t bytes) { recorded.events.push_back("<too long " + std::to_string(bytes) + ">"); });
  std::size_t at = 0;
  while (at < input.size()) {
    char* space = reader.space();
    std::size_t count = std::min({readSize, reader.spaceSize(), input.size() - at});
    std::memcpy(space, input.data() + at, count);
    reader.received(count);
    at += count;
  }
  reader.finish();
  return recorded.events;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(LineReader, SplitsLinesTheSameWayWhereverTheReadsEnd) {
  struct Case {
    const char* reason;
    std::string input;
    Lines lines;
  } cases[] = {
      {"one line", "abc\n", {"abc"}},
      {"several lines", "a\nbb\nccc\n", {"a", "bb", "ccc"}},
      {"a last line without its newline", "a\nbb", {"a", "bb"}},
      {"empty lines are lines (the transport skips them)", "\n\na\n", {"", "", "a"}},
      {"a carriage return stays with its line", "a\r\nb\n", {"a\r", "b"}},
      {"nothing at all", "", {}},
  };
  for (const auto& c : cases) {
    for (std::size_t readSize : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7), std::size_t(1) << 20}) {
      EXPECT_EQ(readAll(c.input, readSize, 1000), c.lines) << c.reason << ", reads of " << readSize;
    }
  }
}

TEST(LineReader, RefusesLinesPastTheLimitWithTheirLengthAndGoesOnAfterThem) {
  struct Case {
    const char* reason;
    std::string input;
    Lines events;
  } cases[] = {
      {"at the limit", std::string(8, 'x') + "\nok\n", {std::string(8, 'x'), "ok"}},
      {"one byte past it", std::string(9, 'x') + "\nok\n", {"<too long 9>", "ok"}},
      {"far past it", std::string(100000, 'x') + "\nok\n", {"<too long 100000>", "ok"}},
      {"the carriage return counts", std::string(8, 'x') + "\r\nok\n", {"<too long 9>", "ok"}},
      {"two in a row", std::string(10, 'x') + "\n" + std::string(11, 'y') + "\n", {"<too long 10>", "<too long 11>"}},
      {"a long last line without its newline is dropped", "ok\n" + std::string(20, 'x'), {"ok"}},
  };
  for (const auto& c : cases) {
    for (std::size_t readSize : {std::size_t(1), std::size_t(5), std::size_t(4096), std::size_t(1) << 20}) {
      EXPECT_EQ(readAll(c.input, readSize, 8), c.events) << c.reason << ", reads of " << readSize;
    }
  }
}

TEST(LineReader, NeverHoldsMoreOfALineThanTheLimitAndOneRead) {
  constexpr std::size_t limit = 1000;
  std::size_t largestHeld = 0;
  LineReader reader(limit, std::size_t(1) << 30, [](std::string_view) {}, [](std::size_t) {});
  for (int i = 0; i < 200; ++i) {
    char* space = reader.space();
    std::memset(space, 'x', 100);
    reader.received(100);
    largestHeld = std::max(largestHeld, reader.heldBytes());
  }
  EXPECT_LE(largestHeld, limit + 100);
}

TEST(LineReader, ALargeLineArrivesWholeAndItsMemoryGoesAfterIt) {
  // Larger than several reads, so that it grows in place over many of them.
  const std::string large(3u << 20, 'L');
  std::string input = large + "\nafter\n";
  Lines events = readAll(input, std::size_t(1) << 20, std::size_t(8) << 20, std::size_t(1) << 20);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].size(), large.size());
  EXPECT_EQ(events[0], large);
  EXPECT_EQ(events[1], "after");
}

TEST(LineReader, ReadsMoreAtATimeWhileALongLineIsGathered) {
  LineReader reader(std::size_t(8) << 20, std::size_t(1) << 30, [](std::string_view) {}, [](std::size_t) {});
  reader.space();
  EXPECT_EQ(reader.spaceSize(), LineReader::smallRead);
  std::memset(reader.space(), 'x', LineReader::smallRead);
  reader.received(LineReader::smallRead);
  std::memset(reader.space(), 'x', 1);
  reader.received(1);
  reader.space();
  EXPECT_EQ(reader.spaceSize(), LineReader::largeRead);
}
