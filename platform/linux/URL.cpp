#include "platform/URL.h"

#include <cctype>

namespace platform {
namespace {

bool isSchemeStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}
// Characters a URL reference may carry unencoded (RFC 3986 reserved and
// unreserved, plus '%' for escapes).
bool isUrlChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case ':': case '/': case '?': case '#':
    case '[': case ']': case '@': case '!': case '$': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case ';': case '=': case '%':
      return true;
    default:
      return false;
  }
}

const char hexDigits[] = "0123456789ABCDEF";

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!isUrlChar(c)) return std::nullopt;
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      if (!std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        return std::nullopt;
    }
  }
  return URL(std::string(text));
}

URL URL::fileURL(std::string_view path, bool isDirectory) {
  std::string text = "file://";
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || c == '!' ||
        c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
        c == ',' || c == ';' || c == '=' || c == ':' || c == '@') {
      text += c;
    } else {
      text += '%';
      text += hexDigits[u >> 4];
      text += hexDigits[u & 15];
    }
  }
  if (isDirectory && (text.empty() || text.back() != '/')) text += '/';
  return URL(std::move(text));
}

std::string URL::scheme() const {
  if (text_.empty() || !isSchemeStart(text_[0])) return {};
  for (std::size_t i = 1; i < text_.size(); ++i) {
    if (text_[i] == ':') {
      std::string scheme = text_.substr(0, i);
      for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return scheme;
    }
    if (!isSchemeChar(text_[i])) return {};
  }
  return {};
}

std::string URL::host() const {
  auto s = scheme();
  if (s.empty()) return {};
  std::size_t start = s.size() + 1;
  if (text_.compare(start, 2, "//") != 0) return {};
  start += 2;
  std::size_t end = text_.find_first_of("/?#", start);
  std::string authority = text_.substr(start, end == std::string::npos ? std::string::npos : end - start);
  auto at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    return authority.substr(0, close == std::string::npos ? std::string::npos : close + 1);
  }
  auto colon = authority.find(':');
  return authority.substr(0, colon);
}

}  // namespace platform
