#include "bridge/BridgeJson.h"

#include <gtest/gtest.h>

using namespace bridge;

TEST(BridgeJson, NumbersBecomeIntegersWhenIntegralAndInRange) {
  struct Row {
    const char* text;
    BridgeValue::Kind kind;
  };
  const Row rows[] = {
      {"0", BridgeValue::Kind::integer},
      {"-12", BridgeValue::Kind::integer},
      {"9223372036854775807", BridgeValue::Kind::integer},
      {"-9223372036854775808", BridgeValue::Kind::integer},
      {"18446744073709551615", BridgeValue::Kind::unsignedInteger},
      {"2.0", BridgeValue::Kind::integer},
      {"1e3", BridgeValue::Kind::integer},
      {"2.5", BridgeValue::Kind::number},
      {"1e30", BridgeValue::Kind::number},
      {"-0.5", BridgeValue::Kind::number},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto value = parseJson(row.text);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value->kind(), row.kind);
  }
  EXPECT_EQ(parseJson("1e3")->asInt(), 1000);
}

TEST(BridgeJson, RoundTripsStructuresAndEscapes) {
  const std::string text =
      R"({"a":[1,2.5,"x",true,false,null],"b":{"c":"quote \" backslash \\ newline \n tab \t ctrl \u0001 é"}})";
  auto value = parseJson(text);
  ASSERT_TRUE(value.ok());
  auto again = parseJson(toJson(*value));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*value, *again);
  EXPECT_EQ(*value->asObject()->find("b")->asObject()->find("c")->asString(),
            "quote \" backslash \\ newline \n tab \t ctrl \x01 \xC3\xA9");
  EXPECT_EQ(toJson(BridgeValue("\x01")), "\"\\u0001\"");
}

TEST(BridgeJson, RejectsMalformedText) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "garbage", "{\"a\":1}x", "\"unterminated"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseJson(bad).ok());
  }
}

TEST(BridgeJson, DatesAreWrittenAsISO8601) {
  BridgeDate date{std::chrono::milliseconds(1766258870123)};
  EXPECT_EQ(toJson(BridgeValue(date)), "\"2025-12-20T19:27:50.123Z\"");
  EXPECT_EQ(formatISO8601(BridgeDate{std::chrono::milliseconds(-1)}), "1969-12-31T23:59:59.999Z");
}

// Strings from the file system may hold any bytes; the text written is
// always UTF-8, with U+FFFD for each byte that starts no valid sequence.
TEST(BridgeJson, WritesOnlyWellFormedUTF8) {
  const std::string replacement = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> rows[] = {
      {"plain", "plain"},
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},  // 2, 3 and 4 bytes
      {"bad\xFF.txt", "bad" + replacement + ".txt"},
      {"\x80", replacement},                              // a lone continuation byte
      {"\xC3", replacement},                              // cut at the end
      {"\xC3(", replacement + "("},                       // cut by an ASCII byte
      {"\xC0\xAF", replacement + replacement},            // an overlong form
      {"\xED\xA0\x80", replacement + replacement + replacement},  // a surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // above U+10FFFF
      {"\xE2\x82", replacement + replacement},
  };
  for (const auto& [input, expected] : rows) {
    SCOPED_TRACE(testing::PrintToString(input));
    std::string json = toJson(BridgeValue(input));
    auto parsed = parseJson(json);
    ASSERT_TRUE(parsed.ok()) << json;
    EXPECT_EQ(*parsed->asString(), expected);
  }
}

// Plain text is skipped a word at a time: a byte that needs escaping is
// found wherever it falls in or across words.
TEST(BridgeJson, EscapesAtEveryPositionOfAWord) {
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\""}, {"\\", "\\"}, {"\x01", "\x01"}, {"\x1f", "\x1f"}, {"\n", "\n"},
      {"\x7f", "\x7f"}, {" ", " "}, {"\xC3\xA9", "\xC3\xA9"}, {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& [special, expected] : specials) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text(20, 'a');
      text.replace(at, 1, special);
      std::string want(20, 'a');
      want.replace(at, 1, expected);
      auto parsed = parseJson(toJson(BridgeValue(text)));
      ASSERT_TRUE(parsed.ok()) << testing::PrintToString(text);
      EXPECT_EQ(*parsed->asString(), want) << testing::PrintToString(text);
    }
  }
}
