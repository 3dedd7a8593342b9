/*
 * Checks that percent-encoding keeps the characters of the chosen set and escapes the rest byte by
 * byte, and that decoding refuses bad input.
 */
#include "platform/PercentEncoding.h"

#include <gtest/gtest.h>

namespace {

using platform::URLCharacterSet;

TEST(PercentEncodingTest, AddingKeepsTheAllowedSet) {
  struct Case {
    const char* text;
    URLCharacterSet set;
    const char* expected;
  };
  // The query set keeps '/', '?', '&' and '=' but escapes '#'. A '%' is escaped too, so encoding
  // twice changes the text.
  for (const Case& c : {Case{"http://h/a b?q=1&r=é#f", URLCharacterSet::query, "http://h/a%20b?q=1&r=%C3%A9%23f"},
                        Case{"a-b_c.d~e", URLCharacterSet::queryComponent, "a-b_c.d~e"},
                        Case{"a b&c=d/e", URLCharacterSet::queryComponent, "a%20b%26c%3Dd%2Fe"},
                        Case{"100%", URLCharacterSet::query, "100%25"}}) {
    EXPECT_EQ(platform::addingPercentEncoding(c.text, c.set), c.expected) << c.text;
  }
}

TEST(PercentEncodingTest, RemovingDecodesOrRefuses) {
  EXPECT_EQ(platform::removingPercentEncoding("a%20b%C3%A9"), "a b\xC3\xA9");
  EXPECT_EQ(platform::removingPercentEncoding("plain"), "plain");
  // "a%C3" and "%FF" are well-formed escapes, refused because their bytes are not valid UTF-8.
  for (const char* bad : {"%", "%2", "%zz", "a%C3", "%FF"}) EXPECT_FALSE(platform::removingPercentEncoding(bad)) << bad;
}

}  // namespace
