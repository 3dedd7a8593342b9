/*
 * Turns hexadecimal colour text into platform::Color and back, by tables of accepted and refused
 * notations and a few conversions to text. Refused text gives an empty result, and components are
 * fractions of 255.
 */
#include "bridge/HexColor.h"

#include <gtest/gtest.h>

using platform::Color;

namespace {

TEST(HexColor, AcceptedNotations) {
  struct Row {
    const char* text;
    Color expected;
  };
  // With three or four digits each one is doubled: abc reads as AABBCC, and #1234 as 11 22 33 with
  // alpha 44. Alpha comes last and is 1 when not given. The number sign is optional and letter
  // case is free.
  const Row rows[] = {
      {"#FF0000", {1, 0, 0, 1}},
      {"ff0000", {1, 0, 0, 1}},
      {"#00ff0080", {0, 1, 0, 128 / 255.0}},
      {"0000FF00", {0, 0, 1, 0}},
      {"#F00", {1, 0, 0, 1}},
      {"abc", {0xAA / 255.0, 0xBB / 255.0, 0xCC / 255.0, 1}},
      {"#1234", {0x11 / 255.0, 0x22 / 255.0, 0x33 / 255.0, 0x44 / 255.0}},
      {"#1e3A5f", {0x1E / 255.0, 0x3A / 255.0, 0x5F / 255.0, 1}},
  };
  for (const Row& row : rows) {
    auto color = bridge::colorFromHexString(row.text);
    // Stops the test here on a refusal, since the next line dereferences the result.
    ASSERT_TRUE(color) << row.text;
    EXPECT_EQ(*color, row.expected) << row.text;
  }
}

TEST(HexColor, RejectedNotations) {
  struct Row {
    const char* text;
    const char* reason;
  };
  const Row rows[] = {
      {"", "empty"},
      {"#", "no digits"},
      {"#12", "two digits"},
      {"#12345", "five digits"},
      {"#1234567", "seven digits"},
      {"#123456789", "nine digits"},
      {"##123456", "two number signs"},
      {"#GG0000", "not hexadecimal"},
      {" #FF0000", "leading blank"},
      {"#FF0000 ", "trailing blank"},
      {"red", "a colour name"},
      {"0x123456", "a C prefix"},
      {"#-12345", "a sign"},
  };
  for (const Row& row : rows) EXPECT_FALSE(bridge::colorFromHexString(row.text)) << row.reason << ": " << row.text;
}

TEST(HexColor, HexStringRoundsToEightBits) {
  EXPECT_EQ((Color{1, 0, 0, 1}).hexString(), "#FF0000FF");
  // 0.5 * 255 = 127.5 rounds up to 128 (80), and 0.25 * 255 = 63.75 to 64 (40); cutting off would
  // give 7F and 3F.
  EXPECT_EQ((Color{0.5, 0.25, 0, 0}).hexString(), "#804000" "00");
  EXPECT_EQ((Color{2, -1, 0.2, 1}).hexString(), "#FF0033FF");  // out of range is clamped
  EXPECT_EQ(bridge::colorFromHexString("#1e3a5f")->hexString(), "#1E3A5FFF");
}

}  // namespace
