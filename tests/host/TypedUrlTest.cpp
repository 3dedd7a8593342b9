// encodeTypedUrl and the --verbose line format.
#include <gtest/gtest.h>

#include "host/CallTraceLog.h"
#include "host/TypedUrl.h"
#include "platform/URL.h"

namespace {

// A "%" is kept only when two hex digits follow, so an address that is already escaped is not
// escaped twice. In "%4g" the "g" is no hex digit, so the "%" itself becomes "%25" and the result
// is "%254g".
TEST(TypedUrl, EncodesWhatAUrlCannotHoldAndKeepsTheRest) {
  struct Row {
    std::string typed, expected, reason;
  };
  const Row rows[] = {
      {"myapp://item/7?a=1&b=2#top", "myapp://item/7?a=1&b=2#top", "reserved characters stay"},
      {"myapp://a b", "myapp://a%20b", "space"},
      {"myapp://\xC3\xA9t\xC3\xA9", "myapp://%C3%A9t%C3%A9", "UTF-8 bytes, upper-case digits"},
      {"myapp://x/%2F%c3", "myapp://x/%2F%c3", "escapes are kept as written"},
      {"myapp://x/%", "myapp://x/%25", "a lone % at the end"},
      {"myapp://x/%4g", "myapp://x/%254g", "% before no two hex digits"},
      {"myapp://x\t\"<>\\^`{|}", "myapp://x%09%22%3C%3E%5C%5E%60%7B%7C%7D", "controls and unsafe ASCII"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    std::string encoded = host::encodeTypedUrl(row.typed);
    EXPECT_EQ(encoded, row.expected);
    // Matching the expected text is not enough; the result must also be one that URL::parse takes.
    EXPECT_TRUE(platform::URL::parse(encoded)) << "the platform accepts the result";
  }
}

TEST(CallTraceLog, FormatsEachKindOnOneLine) {
  using bridge::CallTrace;
  using namespace std::chrono_literals;
  struct Row {
    CallTrace trace;
    std::string line;
  };
  // Durations are printed in milliseconds with two decimals, so 1234us gives 1.23 and 7us gives
  // 0.00, and call lines have none. A resolve whose flag is true is labelled keepAlive. Control
  // characters become "?", since a newline inside an id would otherwise split the entry over two
  // lines.
  const Row rows[] = {
      {{CallTrace::Kind::call, 1, "7", "Filesystem", "readFile", false, std::nullopt, 96, {}},
       "gangway-host: [1] call 7 Filesystem.readFile 96 B"},
      {{CallTrace::Kind::resolve, 2, "\"a\"", "App", "getInfo", false, std::nullopt, 120, 1234us},
       "gangway-host: [2] resolve \"a\" App.getInfo 1.23 ms 120 B"},
      {{CallTrace::Kind::resolve, 1, "9", "Filesystem", "readFileInChunks", true, std::nullopt, 5, 12ms},
       "gangway-host: [1] keepAlive 9 Filesystem.readFileInChunks 12.00 ms 5 B"},
      {{CallTrace::Kind::reject, 1, "8", "Filesystem", "stat", false, "KD-PLUG-FILE-0008", 150, 7us},
       "gangway-host: [1] reject 8 Filesystem.stat code KD-PLUG-FILE-0008 0.00 ms 150 B"},
      {{CallTrace::Kind::call, 1, "\"x\ny\"", "P\x1b", "m", false, std::nullopt, 1, {}},
       "gangway-host: [1] call \"x?y\" P?.m 1 B"},
  };
  for (const Row& row : rows) EXPECT_EQ(host::formatCallTrace(row.trace), row.line);
  // An id is cut after 64 characters and marked with "...", so 200 digits cannot stretch the line.
  std::string longId(200, '1');
  CallTrace trace{CallTrace::Kind::call, 1, longId, "P", "m", false, std::nullopt, 1, {}};
  EXPECT_EQ(host::formatCallTrace(trace), "gangway-host: [1] call " + std::string(64, '1') + "... P.m 1 B");
}

}  // namespace
