/*
 * Drives a LineReader the way a pipe's read loop would: ask space() for a buffer, fill at most
 * spaceSize() bytes, report them with received(), and call finish() when the input ends. The
 * reader answers through callbacks, which the tests record in order, so one input cut into reads
 * of different sizes can be compared with a single expected list. Further tests bound the bytes
 * held for an endless line, follow the size of the reads it offers, and check lines handed over
 * together with their memory.
 */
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
  // A string_view owns no bytes, so each line is copied into a string before the callback returns.
  LineReader reader(
      maxLine, largeLine, [&](std::string_view line) { recorded.events.emplace_back(line); },
      [&](std::size_t bytes) { recorded.events.push_back("<too long " + std::to_string(bytes) + ">"); });
  std::size_t at = 0;
  while (at < input.size()) {
    char* space = reader.space();
    // The smallest of three bounds: the read size under test, the room the reader offers, and what
    // is left. Nine bytes in reads of 7 arrive as 7 and 2; without spaceSize() a read of 1 << 20
    // could run past the reader's buffer.
    std::size_t count = std::min({readSize, reader.spaceSize(), input.size() - at});
    std::memcpy(space, input.data() + at, count);
    reader.received(count);
    at += count;
  }
  // Only the end of input can complete a last line that has no newline: for "a\nbb" this call is
  // what delivers "bb".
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
    // Small reads put the cuts in awkward places. With reads of 3, "a\nbb\nccc\n" arrives as
    // "a\nb", "b\nc" and "cc\n", so a line may span two reads and a read may hold the end of one
    // line and the start of the next.
    for (std::size_t readSize : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7), std::size_t(1) << 20}) {
      EXPECT_EQ(readAll(c.input, readSize, 1000), c.lines) << c.reason << ", reads of " << readSize;
    }
  }
}

// The limit is 8 bytes without the newline, so 8 pass and 9 are refused. The reported length is
// that of the whole line, which means the reader goes on counting bytes after it has given the
// line up. A refusal is reported at the newline, so a long line cut off by the end of input yields
// no event.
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
  // No newline is ever sent: 200 reads of 100 bytes make one line of 20000 bytes, twenty times the
  // limit. The loop does not ask spaceSize(), so it relies on each space() offering at least 100
  // bytes.
  for (int i = 0; i < 200; ++i) {
    char* space = reader.space();
    std::memset(space, 'x', 100);
    reader.received(100);
    largestHeld = std::max(largestHeld, reader.heldBytes());
  }
  // A line is found too long only after the read that takes it past the limit, so 1000 held bytes
  // plus one read of 100 is the most allowed.
  EXPECT_LE(largestHeld, limit + 100);
}

TEST(LineReader, ALargeLineArrivesWholeAndItsMemoryGoesAfterIt) {
  // Larger than several reads, so that it grows in place over many of them.
  const std::string large(3u << 20, 'L');
  std::string input = large + "\nafter\n";
  // The 3 MiB line lies between the large-line size of 1 MiB and the limit of 8 MiB, so it is
  // treated as large but not refused. Reads of at most 1 MiB mean it takes at least three of them.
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
  // One byte beyond a full small read, still without a newline, so the line gathered so far is
  // smallRead + 1 bytes long.
  std::memset(reader.space(), 'x', 1);
  reader.received(1);
  // The larger size is looked at after a fresh space(), the same order as in the read loops.
  reader.space();
  EXPECT_EQ(reader.spaceSize(), LineReader::largeRead);
}

// With onOwnedLine, a line of ownedLineBytes or more goes with its block,
// which the reader never touches again; shorter lines stay views, and the
// lines read along with a long one arrive in order after it.
TEST(LineReader, HandsOverLongLinesWithTheirBlock) {
  const std::size_t owned = LineReader::ownedLineBytes;
  const std::string longLine(owned, 'L'), otherLong(owned + 5, 'M'), shortOfIt(owned - 1, 's');
  struct Case {
    const char* reason;
    std::string input;
    Lines events;  // owned lines as "<owned>" and their text
  } cases[] = {
      {"a long line, then short ones read along with it", longLine + "\na\nb\n",
       {"<owned>" + longLine, "a", "b"}},
      {"short lines around a long one", "a\n" + longLine + "\nb", {"a", "<owned>" + longLine, "b"}},
      {"a long last line without its newline", "a\n" + longLine, {"a", "<owned>" + longLine}},
      {"two long lines in a row", longLine + "\n" + otherLong + "\n", {"<owned>" + longLine, "<owned>" + otherLong}},
      {"a line one byte short stays a view", shortOfIt + "\nx\n", {shortOfIt, "x"}},
      {"a carriage return counts towards the length", shortOfIt + "\r\n", {"<owned>" + shortOfIt + "\r"}},
      {"a line past the limit is refused, not handed over", std::string(3 * owned, 'x') + "\nok\n",
       {"<too long " + std::to_string(3 * owned) + ">", "ok"}},
  };
  for (const auto& c : cases) {
    // The largest size lets short lines arrive in the same read as the long line before them,
    // while 4093, being odd, makes the cuts fall at shifting offsets.
    for (std::size_t readSize : {std::size_t(4093), std::size_t(65536), std::size_t(1) << 20}) {
      SCOPED_TRACE(std::string(c.reason) + ", reads of " + std::to_string(readSize));
      Lines events;
      std::vector<LineReader::OwnedLine> kept;  // held to the end: later reads must leave them alone
      // A limit of 2 * owned + 10 lets the lines of owned and owned + 5 bytes through and refuses
      // the one of 3 * owned.
      LineReader reader(
          2 * owned + 10, std::size_t(1) << 30, [&](std::string_view line) { events.emplace_back(line); },
          [&](std::size_t bytes) { events.push_back("<too long " + std::to_string(bytes) + ">"); },
          [&](LineReader::OwnedLine line) {
            ASSERT_TRUE(line.block);
            // The text need not start where the block does, since other lines may come before it
            // in the same block. The block pointer is what has to be kept, and the text is valid
            // only as long as it is.
            EXPECT_GE(line.text, line.block.get());
            // Recorded before the move below, which takes the block out of `line`.
            events.push_back("<owned>" + std::string(line.text, line.size));
            kept.push_back(std::move(line));
          });
      std::size_t at = 0;
      while (at < c.input.size()) {
        char* space = reader.space();
        std::size_t count = std::min({readSize, reader.spaceSize(), c.input.size() - at});
        std::memcpy(space, c.input.data() + at, count);
        reader.received(count);
        at += count;
      }
      reader.finish();
      EXPECT_EQ(events, c.events);
      // Counts owned lines only: `kept` has no entry for views or refusals, so events without the
      // "<owned>" prefix are stepped over.
      std::size_t next = 0;
      for (const auto& event : c.events) {
        if (event.rfind("<owned>", 0) != 0) continue;
        ASSERT_LT(next, kept.size());
        // Compared after finish(), when the later reads are over, so a block the reader had reused
        // would show other bytes here.
        EXPECT_EQ("<owned>" + std::string(kept[next].text, kept[next].size), event) << "the block stayed as it was";
        // Its own to rewrite.
        std::memset(kept[next].text, 'w', kept[next].size);
        ++next;
      }
    }
  }
}
