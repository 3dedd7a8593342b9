/*
 * Checks the JSON reader and writer against fixed texts and against each other. Tables of inputs
 * go through parseJson, and the tests look at the value, its kind, or the kind of error. Output of
 * toJson is often fed back to parseJson, whose strictness then vouches for the writer. A parse
 * result holds either a value or an error, so success is tested before either is used.
 */
#include "bridge/BridgeJson.h"

#include <gtest/gtest.h>

using namespace bridge;

// The value decides the kind, not the spelling: 2.0 and 1e3 become integers. The signed range ends
// at 2^63 - 1 and -2^63; 2^64 - 1 still fits the unsigned kind, while 1e30 is whole but fits
// neither and stays a number.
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
  // The kind alone would not show that the exponent was applied.
  EXPECT_EQ(parseJson("1e3")->asInt(), 1000);
}

TEST(BridgeJson, RoundTripsStructuresAndEscapes) {
  const std::string text =
      R"({"a":[1,2.5,"x",true,false,null],"b":{"c":"quote \" backslash \\ newline \n tab \t ctrl \u0001 é"}})";
  auto value = parseJson(text);
  ASSERT_TRUE(value.ok());
  auto again = parseJson(toJson(*value));
  ASSERT_TRUE(again.ok());
  // Values are compared, not texts, because the writer may choose another spelling for the same
  // string.
  EXPECT_EQ(*value, *again);
  // A mistake shared by reader and writer would survive the round trip, so the decoded string is
  // also held against literal bytes.
  EXPECT_EQ(*value->asObject()->find("b")->asObject()->find("c")->asString(),
            "quote \" backslash \\ newline \n tab \t ctrl \x01 \xC3\xA9");
  EXPECT_EQ(toJson(BridgeValue("\x01")), "\"\\u0001\"");
}

TEST(BridgeJson, RejectsMalformedText) {
  struct Row {
    std::string text;
    const char* reason;
  };
  // A doubled backslash reaches the parser as one, so those rows test JSON escapes, whereas \xff
  // and the like are raw bytes. Forms such as 01, .5 and +1 are refused though strtod would take
  // them. 1e400 exceeds the largest double, about 1.8e308, and is an error rather than infinity.
  const Row rows[] = {
      {"", "nothing"},
      {"{", "an object not closed"},
      {"{\"a\":}", "a member without a value"},
      {"[1,]", "a trailing comma in an array"},
      {"{\"a\":1,}", "a trailing comma in an object"},
      {"[1 2]", "no comma"},
      {"{\"a\" 1}", "no colon"},
      {"{1:2}", "a key that is not a string"},
      {"garbage", "not a value"},
      {"tru", "a cut literal"},
      {"{\"a\":1}x", "text after the value"},
      {"\"unterminated", "a string not closed"},
      {"01", "a leading zero"},
      {"1.", "a fraction without digits"},
      {".5", "no integer part"},
      {"-", "a lone minus"},
      {"1e", "an exponent without digits"},
      {"+1", "a plus sign"},
      {"1e400", "too large for a double"},
      {"-1e400", "too large for a double, negative"},
      {"\"\\x\"", "an unknown escape"},
      {"\"\\u12\"", "a short \\u escape"},
      {"\"\\ud800\"", "a lone high surrogate"},
      {"\"\\udc00\"", "a lone low surrogate"},
      {"\"\\ud800\\u0041\"", "a high surrogate before a non-surrogate"},
      {"\"a\x01b\"", "a raw control character"},
      {"\"a\tb\"", "a raw tab"},
      {"\"\xff\"", "a byte that is not UTF-8"},
      {"\"\xc3\"", "a cut UTF-8 sequence"},
      {"\"\xed\xa0\x80\"", "a surrogate written in UTF-8"},
  };
  for (const Row& row : rows) {
    auto parsed = parseJson(row.text);
    EXPECT_FALSE(parsed.ok()) << row.reason;
    // The error may be read only after a failed parse; the guard lets the remaining rows run when
    // one is wrongly accepted.
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error().kind, JsonError::Kind::syntax) << row.reason;
    }
  }
}

TEST(BridgeJson, ReadsEscapesAndWhitespace) {
  // The surrogate pair gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The NUL row needs a
  // std::string with a length, as a C string would end there. 1e-400 is too small for a double and
  // becomes 0, while 1e400 is refused.
  const std::pair<std::string, BridgeValue> rows[] = {
      {"\"\\ud83d\\ude00\"", BridgeValue("\xF0\x9F\x98\x80")},  // a surrogate pair
      {"\"\\u00e9\\u20AC\"", BridgeValue("\xC3\xA9\xE2\x82\xAC")},
      {"\"\\u0000\"", BridgeValue(std::string(1, '\0'))},
      {"\"a\\/b\\\\c\\\"d\\b\\f\\n\\r\\t\"", BridgeValue("a/b\\c\"d\b\f\n\r\t")},
      {" \t\r\n[ 1 , { \"k\" : null } ]\n", BridgeValue(bridge::BridgeArray{1, bridge::BridgeObject{{"k", nullptr}}})},
      {"{\"a\":1,\"a\":2}", BridgeValue(bridge::BridgeObject{{"a", 2}})},  // the last of a repeated key
      {"-0", BridgeValue(0)},
      {"1E+2", BridgeValue(100)},
      {"1e-400", BridgeValue(0)},
  };
  for (const auto& [text, expected] : rows) {
    auto parsed = parseJson(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, expected) << text;
  }
}

// A long string is read in one piece; an escape or a multi-byte character
// anywhere in it is still seen.
TEST(BridgeJson, ReadsLongStringsWhole) {
  const std::string plainText(1u << 20, 'Q');
  // The places are the start, index 7, the middle, and just before the last character. At index 7
  // the two-byte é covers bytes 7 and 8 and so crosses an eight-byte boundary, counted from the
  // start of the string.
  for (std::size_t at : {std::size_t(0), std::size_t(7), std::size_t(1u << 19), (std::size_t(1) << 20) - 1}) {
    for (const auto& [escape, meaning] : {std::pair{std::string("\\n"), std::string("\n")},
                                          std::pair{std::string("\xC3\xA9"), std::string("\xC3\xA9")}}) {
      std::string text = plainText;
      // The same index serves both strings: the JSON text gets the escape, the expected one its
      // meaning.
      text.insert(at, escape);
      std::string expected = plainText;
      expected.insert(at, meaning);
      auto parsed = parseJson("\"" + text + "\"");
      ASSERT_TRUE(parsed.ok()) << at;
      EXPECT_EQ(*parsed->asString(), expected) << at;
    }
  }
}

// Nesting is bounded, and text past the bound is refused as soon as the
// reader reaches it, however deep it goes.
TEST(BridgeJson, RefusesNestingDeeperThanTheLimit) {
  // Depth 2 gives [[0]] or {"k":{"k":0}}; the 0 inside is no level of its own.
  auto nested = [](std::size_t depth, bool objects) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"k\":" : "[";
    text += "0";
    for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
    return text;
  };
  struct Row {
    const char* reason;
    std::size_t depth;
    bool objects;
    bool ok;
  };
  const Row rows[] = {
      {"arrays, one below the limit", maxJsonDepth - 1, false, true},
      {"arrays at the limit", maxJsonDepth, false, true},
      {"arrays one past the limit", maxJsonDepth + 1, false, false},
      {"objects at the limit", maxJsonDepth, true, true},
      {"objects one past the limit", maxJsonDepth + 1, true, false},
      {"a million arrays", 1000000, false, false},
  };
  for (const Row& row : rows) {
    auto parsed = parseJson(nested(row.depth, row.objects));
    EXPECT_EQ(parsed.ok(), row.ok) << row.reason;
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error().kind, JsonError::Kind::tooDeep) << row.reason;
      // The offset is that of the first opening past the limit. Arrays spend one byte a level, so
      // it is 256; objects spend the five bytes of {"k": and reach 5 * 256 = 1280. The 256 in the
      // message is written out, so a changed limit needs this text changed too.
      EXPECT_EQ(parsed.error().message, "nested deeper than 256 levels at byte " +
                                            std::to_string(row.objects ? 5 * maxJsonDepth : maxJsonDepth))
          << row.reason;
    }
  }
  // Unclosed nesting past the limit is refused as too deep, not as cut.
  EXPECT_EQ(parseJson(std::string(300000, '[')).error().kind, JsonError::Kind::tooDeep);
}

TEST(BridgeJson, DatesAreWrittenAsISO8601) {
  // The last three digits are the milliseconds, .123. The remaining 1766258870 seconds are 20442
  // days and 70070 seconds, which is 19:27:50.
  BridgeDate date{std::chrono::milliseconds(1766258870123)};
  EXPECT_EQ(toJson(BridgeValue(date)), "\"2025-12-20T19:27:50.123Z\"");
  // Before 1970 the time must round down: -1 ms is millisecond 999 of the previous second, not a
  // negative fraction of second 0.
  EXPECT_EQ(formatISO8601(BridgeDate{std::chrono::milliseconds(-1)}), "1969-12-31T23:59:59.999Z");
}

// Text written beforehand goes out as it is, wherever it sits.
TEST(BridgeJson, JsonTextIsWrittenAsItIs) {
  BridgeValue listing(BridgeJsonText{"[{\"a\":1},2]"});
  EXPECT_TRUE(listing.isJsonText());
  // The text is not parsed, so it does not count as an array even though it spells one.
  EXPECT_FALSE(listing.isArray());
  EXPECT_EQ(toJson(listing), "[{\"a\":1},2]");
  EXPECT_EQ(toJson(BridgeObject{{"files", listing}, {"n", 1}}), "{\"files\":[{\"a\":1},2],\"n\":1}");
  EXPECT_EQ(toJson(BridgeArray{listing, listing}), "[[{\"a\":1},2],[{\"a\":1},2]]");
  EXPECT_EQ(listing, BridgeValue(BridgeJsonText{"[{\"a\":1},2]"}));
  // Equality compares the text itself; one extra space makes two spellings of the same JSON
  // unequal.
  EXPECT_NE(listing, BridgeValue(BridgeJsonText{"[{\"a\": 1},2]"}));
}

// Strings from the file system may hold any bytes; the text written is
// always UTF-8, with U+FFFD for each byte that starts no valid sequence.
TEST(BridgeJson, WritesOnlyWellFormedUTF8) {
  const std::string replacement = "\xEF\xBF\xBD";
  // Replacement goes byte by byte, not once per broken sequence: the three bytes of a surrogate
  // give three marks, and the cut \xE2\x82 gives two. Reading resumes at the next byte, so the "("
  // after \xC3 survives.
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
    // The parser refuses malformed UTF-8, so a successful parse shows that the text written was
    // well formed.
    auto parsed = parseJson(json);
    ASSERT_TRUE(parsed.ok()) << json;
    EXPECT_EQ(*parsed->asString(), expected);
  }
}

// Plain text is skipped a word at a time: a byte that needs escaping is
// found wherever it falls in or across words.
TEST(BridgeJson, EscapesAtEveryPositionOfAWord) {
  // The rows sit on both sides of the limit for escaping: 0x1f is the last control character that
  // JSON wants escaped, and the space after it needs nothing. 0x7f must come back unchanged too.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\""}, {"\\", "\\"}, {"\x01", "\x01"}, {"\x1f", "\x1f"}, {"\n", "\n"},
      {"\x7f", "\x7f"}, {" ", " "}, {"\xC3\xA9", "\xC3\xA9"}, {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& [special, expected] : specials) {
    // Twenty bytes make two eight-byte words and a tail of four, so the special byte falls at each
    // place in a word and in the tail.
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text(20, 'a');
      // One letter is replaced by the whole special string, so é makes the text 21 bytes long and,
      // at index 7, lies across two words.
      text.replace(at, 1, special);
      std::string want(20, 'a');
      want.replace(at, 1, expected);
      auto parsed = parseJson(toJson(BridgeValue(text)));
      ASSERT_TRUE(parsed.ok()) << testing::PrintToString(text);
      EXPECT_EQ(*parsed->asString(), want) << testing::PrintToString(text);
    }
  }
}
