// SetCookieParser: reads one "Set-Cookie" field value into its parts.
//
// parseSetCookie() answers the cookie's name and value with the attributes
// it understood, or why the whole field sets no cookie. Attributes it does
// not know, and known ones whose value cannot be read, are ignored (the field
// still sets its cookie), as HTTP clients usually do. The parser knows no
// time, URL or store: "Max-Age" stays a number of seconds and "Expires" a
// date in seconds since 1970; applying them, and checking "Domain" and
// "Secure" against the response's URL, is the store's work.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace bridge {

struct SetCookie {
  std::string name;
  std::string value;
  std::optional<std::int64_t> maxAge;   // seconds; zero or less removes the cookie
  std::optional<std::int64_t> expires;  // seconds since 1970
  std::optional<std::string> domain;    // lower case, no leading dot, never empty
  std::optional<std::string> path;      // starts with '/'
  bool secure = false;
  bool httpOnly = false;
};

enum class SetCookieRefusal {
  missingEquals,  // the first part is not "name=value"
  invalidName,    // empty, or a control, blank or separator character
  invalidValue,   // a control character or ';'
  tooLarge,       // name and value longer than maximumCookieSize together
};

inline constexpr std::size_t maximumCookieSize = 4096;

platform::Result<SetCookie, SetCookieRefusal> parseSetCookie(std::string_view field);

// Seconds since 1970 of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT" and
// the older forms), nullopt when it cannot be read.
std::optional<std::int64_t> parseCookieDate(std::string_view text);

bool isCookieName(std::string_view name);
bool isCookieValue(std::string_view value);

}  // namespace bridge
