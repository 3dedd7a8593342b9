/*
 * Wraps PCRE2 patterns for testing a text and for replacing matches in it. A pattern is compiled
 * once, and the result is held through a shared pointer whose last owner frees it. Each search
 * allocates its own match data and frees it before returning, so nothing is kept between calls.
 */
#include "platform/RegularExpression.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace platform {

struct RegularExpression::Compiled {
  pcre2_code* code = nullptr;
  ~Compiled() { pcre2_code_free(code); }
};

Result<RegularExpression> RegularExpression::make(std::string_view pattern) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  // The length is passed, so the pattern needs no terminating NUL; PCRE2_UTF makes "." match a
  // whole character instead of one byte.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF,
                                   &errorCode, &errorOffset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(errorCode, message, sizeof message);
    return fail(PlatformError{"RegularExpression", errorCode,
                              std::string(reinterpret_cast<const char*>(message)) + " at offset " +
                                  std::to_string(errorOffset)});
  }
  auto compiled = std::make_shared<Compiled>();
  compiled->code = code;
  return RegularExpression(std::move(compiled));
}

// The replacement is inserted literally, so "$1" in it stays "$1". Replacing `\d+` in "a1b22" with
// "#" gives "a#b#".
std::string RegularExpression::replacingMatches(std::string_view text, std::string_view replacement) const {
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
  std::string out;
  PCRE2_SIZE position = 0;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  // PCRE2_NO_UTF_CHECK is not passed: text that is not UTF-8 simply does not match.
  while (position <= text.size()) {
    int rc = pcre2_match(compiled_->code, subject, text.size(), position, 0, match, nullptr);
    // Negative covers both no further match and a matching error; the rest of the text is then
    // copied unchanged after the loop.
    if (rc < 0) break;
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
    PCRE2_SIZE start = ovector[0], end = ovector[1];
    out.append(text.substr(position, start - position));
    out.append(replacement);
    // An empty match has to move the position on, or the same match would be found forever. `x*`
    // on "abc" with "-" gives "-a-b-c-".
    if (end == start) {
      if (end < text.size()) out += text[end];
      position = end + 1;
    } else {
      position = end;
    }
  }
  if (position < text.size()) out.append(text.substr(position));
  pcre2_match_data_free(match);
  return out;
}

bool RegularExpression::matches(std::string_view text) const {
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
  int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match, nullptr);
  pcre2_match_data_free(match);
  return rc >= 0;
}

}  // namespace platform
