/*
 * Checks replacement and matching against a pattern with lookarounds and one that matches nothing
 * at all, and that a syntax error comes back as an error.
 */
#include "platform/RegularExpression.h"

#include <gtest/gtest.h>

namespace {

TEST(RegularExpressionTest, RepeatedSlashesNotAfterAColon) {
  auto expression = platform::RegularExpression::make("(?<!:)/{2,}(?!/)");
  ASSERT_TRUE(expression.ok());
  const std::pair<std::string, std::string> rows[] = {
      {"file:///a//b///c.txt", "file://a/b/c.txt"},  // the run after the colon loses its tail
      {"file:////a", "file://a"},
      {"http://h//a//b", "http://h/a/b"},
      {"a//b", "a/b"},
      {"://", "://"},
      {"no slashes", "no slashes"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(expression->replacingMatches(in, "/"), out) << in;
}

TEST(RegularExpressionTest, EmptyMatchesAndSyntaxErrors) {
  auto empty = platform::RegularExpression::make("x*");
  ASSERT_TRUE(empty.ok());
  // The matches are empty before a and b, then the x, then empty before c and at the end.
  EXPECT_EQ(empty->replacingMatches("abxc", "-"), "-a-b--c-");
  EXPECT_TRUE(empty->matches("anything"));
  auto broken = platform::RegularExpression::make("(unclosed");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().domain, "RegularExpression");
}

}  // namespace
