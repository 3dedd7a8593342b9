/*
 * Splits a cookie field at its semicolons: the first part must give a sound name and value or the
 * whole field is refused, and each later part goes to applyAttribute(), which can only add to the
 * cookie. Dates take a separate path through parseCookieDate(), which recognises tokens by their
 * shape rather than their position, so several date layouts share one loop.
 */
#include "bridge/SetCookieParser.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

namespace bridge {
namespace {

std::string lowerCase(std::string_view text) {
  std::string lowered(text);
  // The cast matters: std::tolower is undefined for a negative char, which bytes above 127 can be.
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// True for empty text, so callers must rule that out first.
bool isDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::optional<std::int64_t> parseMaxAge(std::string_view value) {
  std::string_view digits = value.substr(!value.empty() && value[0] == '-' ? 1 : 0);
  // A lone "-" is no number; fifteen characters and more are no age anyone
  // means. Both are ignored.
  if (digits.empty() || !isDigits(digits) || value.size() >= 15) return std::nullopt;
  // At most 14 characters get here, so std::stoll cannot overflow. "-5" gives -5, while "+5" was
  // refused above because only a minus is skipped.
  return std::stoll(std::string(value));
}

// Expects the key in lower case. When an attribute is repeated, the last readable one wins:
// "Max-Age=60; Max-Age=x" keeps 60.
void applyAttribute(SetCookie& cookie, const std::string& key, const std::string& value) {
  if (key == "max-age") {
    if (auto age = parseMaxAge(value)) cookie.maxAge = age;
  } else if (key == "expires") {
    if (auto date = parseCookieDate(value)) cookie.expires = date;
  } else if (key == "domain") {
    std::string domain = lowerCase(value);
    // ".Example.com" becomes "example.com"; a lone "." ends up empty and leaves any earlier domain
    // in place.
    if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
    if (!domain.empty()) cookie.domain = domain;
  } else if (key == "path") {
    if (!value.empty() && value.front() == '/') cookie.path = value;
  } else if (key == "secure") {
    // Presence alone counts; a value after "Secure" or "HttpOnly" is not looked at.
    cookie.secure = true;
  } else if (key == "httponly") {
    cookie.httpOnly = true;
  }
}

}  // namespace

bool isCookieName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// Empty values and bytes above 127 pass; a tab inside the value does not.
bool isCookieValue(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == ';') return false;
  }
  return true;
}

platform::Result<SetCookie, SetCookieRefusal> parseSetCookie(std::string_view field) {
  std::string_view rest = field;
  std::size_t semicolon = rest.find(';');
  std::string_view pair = trim(rest.substr(0, semicolon));
  // Only the first '=' separates, so "a=b=c" is the name "a" with the value "b=c".
  std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return platform::fail(SetCookieRefusal::missingEquals);
  SetCookie cookie;
  cookie.name = std::string(trim(pair.substr(0, equals)));
  cookie.value = std::string(trim(pair.substr(equals + 1)));
  if (!isCookieName(cookie.name)) return platform::fail(SetCookieRefusal::invalidName);
  if (!isCookieValue(cookie.value)) return platform::fail(SetCookieRefusal::invalidValue);
  // Exactly 4096 bytes still pass, and attributes do not count towards the limit.
  if (cookie.name.size() + cookie.value.size() > maximumCookieSize) return platform::fail(SetCookieRefusal::tooLarge);

  // A trailing ';' yields one empty attribute, whose empty key matches nothing.
  while (semicolon != std::string_view::npos) {
    rest = rest.substr(semicolon + 1);
    semicolon = rest.find(';');
    std::string_view attribute = trim(rest.substr(0, semicolon));
    std::size_t eq = attribute.find('=');
    std::string key = lowerCase(trim(attribute.substr(0, eq)));
    std::string value = eq == std::string_view::npos ? "" : std::string(trim(attribute.substr(eq + 1)));
    applyAttribute(cookie, key, value);
  }
  return cookie;
}

std::optional<std::int64_t> parseCookieDate(std::string_view text) {
  static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  auto isDelimiter = [](char c) {
    auto u = static_cast<unsigned char>(c);
    // ':' (0x3A) is left out of these ranges so that a time stays one token.
    return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
  };
  std::optional<int> hour, minute, second, day, month, year;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isDelimiter(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !isDelimiter(text[i])) ++i;
    std::string token(text.substr(start, i - start));
    if (token.empty()) continue;
    int h, m, s;
    char tail;
    // The final %c catches leftovers: "08:49:37" converts three items, "08:49:37x" four, and is
    // then not taken as a time.
    if (!hour && std::sscanf(token.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &tail) == 3) {
      hour = h, minute = m, second = s;
      continue;
    }
    bool digits = isDigits(token);
    // The first short number is the day, so in "06-Nov-94" the 06 lands here and 94 falls through
    // to the year.
    if (!day && digits && token.size() <= 2) {
      day = std::stoi(token);
      continue;
    }
    // A weekday such as "Sun" matches no month and, not being digits, is dropped by the year test
    // too.
    if (!month && token.size() >= 3) {
      std::string prefix = lowerCase(token.substr(0, 3));
      for (int k = 0; k < 12; ++k)
        if (prefix == months[k]) month = k + 1;
      if (month) continue;
    }
    if (!year && digits && (token.size() == 2 || token.size() == 4)) {
      year = std::stoi(token);
      continue;
    }
  }
  if (!hour || !day || !month || !year) return std::nullopt;
  int y = *year;
  // Two-digit years pivot at 70: 94 means 1994, 37 means 2037.
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  if (*day < 1 || *day > 31 || y < 1601 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  // Catches days the range check lets through, such as 31 February.
  if (!date.ok()) return std::nullopt;
  auto days = std::chrono::sys_days(date).time_since_epoch().count();
  // For 06 Nov 1994 08:49:37: 9075 days * 86400 + 31777 = 784111777.
  return static_cast<std::int64_t>(days) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace bridge
