/*
 * Feeds Set-Cookie fields to parseSetCookie and date texts to parseCookieDate. A field either
 * gives a SetCookie or one of the SetCookieRefusal reasons. The tests draw the line between the
 * two: a fault in the name, the value or the size refuses the whole cookie, whereas an attribute
 * that cannot be read is skipped and the cookie stands.
 */
#include "bridge/SetCookieParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using bridge::parseSetCookie;
using bridge::SetCookie;
using bridge::SetCookieRefusal;

TEST(SetCookieParserTest, AttributesAreReadOrIgnored) {
  struct Case {
    const char* field;
    // An empty function therefore says that the attribute in the field left no trace.
    std::function<void(SetCookie&)> expect;  // what differs from a cookie "a=1" with no attributes
    const char* reason;
  };
  // The skipped attributes matter as much as the read ones: Max-Age=1e3 is not read as 1, and a
  // negative age is kept as a number for the caller to act on. Only the first '=' splits the pair,
  // so a=x=y has the value x=y.
  const Case cases[] = {
      {"a=1", [](SetCookie&) {}, "a bare pair"},
      {"  a  =  1  ", [](SetCookie&) {}, "blanks around name and value are trimmed"},
      {"a=", [](SetCookie& c) { c.value = ""; }, "an empty value is a value"},
      {"a=x=y", [](SetCookie& c) { c.value = "x=y"; }, "the first '=' ends the name"},
      {"a=1; Max-Age=60", [](SetCookie& c) { c.maxAge = 60; }, "Max-Age in seconds"},
      {"a=1; max-age=-5", [](SetCookie& c) { c.maxAge = -5; }, "a negative age removes"},
      {"a=1; Max-Age=-", [](SetCookie&) {}, "a lone minus is no number"},
      {"a=1; Max-Age=1e3", [](SetCookie&) {}, "not all digits"},
      {"a=1; Max-Age=", [](SetCookie&) {}, "no value"},
      {"a=1; Max-Age=100000000000000", [](SetCookie&) {}, "fifteen digits are too many"},
      {"a=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT", [](SetCookie& c) { c.expires = 784111777; },
       "an HTTP date"},
      {"a=1; Expires=soon", [](SetCookie&) {}, "an unreadable date"},
      {"a=1; Domain=.Example.ORG", [](SetCookie& c) { c.domain = "example.org"; },
       "lower case, leading dot removed"},
      {"a=1; Domain=.", [](SetCookie&) {}, "nothing left after the dot"},
      {"a=1; Path=/app", [](SetCookie& c) { c.path = "/app"; }, "an absolute path"},
      {"a=1; Path=app", [](SetCookie&) {}, "a relative path is ignored"},
      {"a=1; Secure; HttpOnly", [](SetCookie& c) { c.secure = true; c.httpOnly = true; }, "flags"},
      {"a=1; SECURE=whatever", [](SetCookie& c) { c.secure = true; }, "a flag's value is ignored"},
      {"a=1; SameSite=Lax; Priority=High", [](SetCookie&) {}, "unknown attributes"},
      {"a=1;;  ; Path=/p", [](SetCookie& c) { c.path = "/p"; }, "empty attributes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " (" + c.reason + ")");
    auto parsed = parseSetCookie(c.field);
    ASSERT_TRUE(parsed);
    // Made anew for each row, so a change by one row's function does not reach the next.
    SetCookie expected;
    expected.name = "a";
    expected.value = "1";
    c.expect(expected);
    // Compared member by member, so a failure names the one that differs.
    EXPECT_EQ(parsed->name, expected.name);
    EXPECT_EQ(parsed->value, expected.value);
    EXPECT_EQ(parsed->maxAge, expected.maxAge);
    EXPECT_EQ(parsed->expires, expected.expires);
    EXPECT_EQ(parsed->domain, expected.domain);
    EXPECT_EQ(parsed->path, expected.path);
    EXPECT_EQ(parsed->secure, expected.secure);
    EXPECT_EQ(parsed->httpOnly, expected.httpOnly);
  }
}

TEST(SetCookieParserTest, FieldsThatSetNoCookie) {
  struct Case {
    std::string field;
    SetCookieRefusal refusal;
    const char* reason;
  };
  // The '=' is looked for before the first ';' only, so "novalue; a=1" has none. "=1" does have
  // one and fails on its empty name instead. The limit counts name and value together without the
  // '=': 1 + 4096 = 4097 is one too many.
  const Case cases[] = {
      {"", SetCookieRefusal::missingEquals, "empty"},
      {"novalue", SetCookieRefusal::missingEquals, "no '='"},
      {"novalue; a=1", SetCookieRefusal::missingEquals, "an '=' only in an attribute"},
      {"=1", SetCookieRefusal::invalidName, "no name"},
      {"bad name=1", SetCookieRefusal::invalidName, "a blank inside the name"},
      {"a/b=1", SetCookieRefusal::invalidName, "a separator in the name"},
      {"caf\xc3\xa9=1", SetCookieRefusal::invalidName, "a byte above ASCII in the name"},
      {std::string("a=1\x01", 4), SetCookieRefusal::invalidValue, "a control character in the value"},
      {"a=1\x7f", SetCookieRefusal::invalidValue, "DEL in the value"},
      {"a=" + std::string(4096, 'x'), SetCookieRefusal::tooLarge, "4097 bytes of name and value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto parsed = parseSetCookie(c.field);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.refusal);
  }
  // The other side of the limit: 1 + 4095 = 4096.
  EXPECT_TRUE(parseSetCookie("a=" + std::string(4095, 'x'))) << "4096 bytes are allowed";
}

TEST(SetCookieParserTest, DatesInTheUsualForms) {
  // The same moment in three notations, in seconds since 1970. The two-digit year 94 is read as
  // 1994, the third form pads the day with a blank, and having no zone it is taken as GMT.
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"})
    EXPECT_EQ(bridge::parseCookieDate(text), 784111777) << text;
  // 31 February is refused, not carried over into March, and a date without a time of day is not
  // enough.
  for (const char* text : {"", "yesterday", "Sun, 31 Feb 1994 08:49:37 GMT", "06 Nov 1994"})
    EXPECT_FALSE(bridge::parseCookieDate(text)) << text;
}

}  // namespace
