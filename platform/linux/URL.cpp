/*
 * Holds a URL as one string and finds its pieces by scanning that string when asked. Text enters
 * through parse, which checks characters and escapes, or through fileURL, which encodes a plain
 * path. parts() marks where the path begins and ends, and the path and query accessors cut along
 * those marks. Edits join the text before the path, a new encoded path and the text after it, so
 * query and fragment carry over. The disk is consulted to resolve symlinks and when an append has
 * to infer whether it names a directory.
 */
#include "platform/URL.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <deque>
#include <vector>

namespace platform {
namespace {

// The cast matters: the ctype functions are undefined for negative values, which a plain char may
// hold for bytes from 0x80 up.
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

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// '/' passes in the path set, so a whole path can be encoded in one call. '?' passes in query and
// fragment but not in a path, where it would start the query. '%', '#' and brackets are encoded in
// every set.
bool isAllowed(unsigned char c, PercentEncodingSet set) {
  if (isUnreserved(c)) return true;
  switch (set) {
    case PercentEncodingSet::unreserved:
      return false;
    case PercentEncodingSet::pathAllowed:
      break;
    case PercentEncodingSet::queryAllowed:
    case PercentEncodingSet::fragmentAllowed:
      if (c == '?') return true;
      break;
  }
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
    case ',': case ';': case '=': case ':': case '@': case '/':
      return true;
    default:
      return false;
  }
}

const char hexDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a path into its components, leaving out empty ones.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    // With no further slash, the end of the text closes the last component. "/a//b/" gives "a" and
    // "b": the empty stretches fail the slash > start test.
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) components.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return components;
}

std::string joinAbsolute(const std::vector<std::string>& components) {
  std::string path;
  for (const auto& c : components) path += "/" + c;
  return path.empty() ? "/" : path;
}

constexpr int maximumLinkHops = 40;  // the kernel's own limit per lookup

// The physical form of an absolute path (see resolvingSymlinksInPath).
std::string resolvePhysically(const std::string& path) {
  // `pending` holds the names still to be walked, `resolved` the physical path so far. For /a/l/d,
  // where l links to ../c, the target's names go in front of "d", so "..", "c", "d" are applied to
  // "a" and the result is /c/d.
  std::deque<std::string> pending;
  for (auto& c : splitPath(path)) pending.push_back(std::move(c));
  std::vector<std::string> resolved;
  std::size_t missingDepth = 0;  // trailing components of `resolved` that do not exist
  int hops = 0;
  while (!pending.empty()) {
    std::string component = std::move(pending.front());
    pending.pop_front();
    if (component == ".") continue;
    if (component == "..") {
      // Links before this point are already replaced, so dropping the last name gives the physical
      // parent; at the root ".." stays there. In /a/gone/../b, "gone" sets missingDepth to 1, ".."
      // brings it back to 0, and b is looked up on disk again.
      if (!resolved.empty()) resolved.pop_back();
      if (missingDepth > 0) --missingDepth;
      continue;
    }
    resolved.push_back(component);
    // Nothing can exist below a missing name, so what follows is kept as written without asking
    // the disk.
    if (missingDepth > 0) {
      ++missingDepth;
      continue;
    }
    // A name holding NUL can name nothing on disk (the kernel would cut the
    // path there), so it is missing; the components before it still resolve.
    if (component.find('\0') != std::string::npos) {
      missingDepth = 1;
      continue;
    }
    std::string candidate = joinAbsolute(resolved);
    struct stat status {};
    if (::lstat(candidate.c_str(), &status) != 0) {
      missingDepth = 1;
      continue;
    }
    if (!S_ISLNK(status.st_mode)) continue;
    if (hops >= maximumLinkHops) {
      missingDepth = 1;  // a loop: the kernel gives up here as well
      continue;
    }
    ++hops;
    // The extra byte reveals a cut: a result that fills the buffer may be incomplete. Some links,
    // such as those in /proc, report size 0 and get 256 bytes.
    std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
    ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size());
    if (length < 0) {
      missingDepth = 1;
      continue;
    }
    if (static_cast<std::size_t>(length) >= target.size()) {
      // The link grew while it was read; read it once more at its full size.
      target.assign(4096, '\0');
      length = ::readlink(candidate.c_str(), target.data(), target.size());
      if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
        missingDepth = 1;
        continue;
      }
    }
    target.resize(static_cast<std::size_t>(length));
    // The target replaces the link's own name. A relative target goes on from the directory that
    // holds the link, an absolute one starts again at the root.
    resolved.pop_back();
    if (!target.empty() && target[0] == '/') resolved.clear();
    auto targetComponents = splitPath(target);
    pending.insert(pending.begin(), targetComponents.begin(), targetComponents.end());
  }
  return joinAbsolute(resolved);
}

}  // namespace

// Expects text that is not yet encoded: '%' is itself encoded, so "%20" would become "%2520".
// Bytes are handled one at a time; a space, 0x20, splits into 2 and 0 and gives "%20".
std::string percentEncode(std::string_view text, PercentEncodingSet allowed) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (isAllowed(u, allowed)) {
      out += c;
    } else {
      out += '%';
      out += hexDigits[u >> 4];
      out += hexDigits[u & 15];
    }
  }
  return out;
}

// One broken escape fails the whole text. The result may hold any byte, including NUL from "%00",
// which matters to callers that pass it on as a C string.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // The run up to the next escape goes over as it is.
    std::size_t escape = text.find('%', i);
    if (escape == std::string_view::npos) escape = text.size();
    out.append(text.data() + i, escape - i);
    if (escape == text.size()) break;
    // Both digits must lie inside the text: in "%4" the escape is at 0 and the size is 2, so 0 + 2
    // >= 2 refuses it.
    if (escape + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[escape + 1]);
    int low = hexValue(text[escape + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i = escape + 3;
  }
  return out;
}

// Checks characters and escapes, not structure, so a relative reference such as "a/b" is accepted
// as well.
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
  std::string absolute;
  if (path.empty() || path[0] != '/') {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer)) absolute = buffer;
    if (absolute.empty() || absolute.back() != '/') absolute += '/';
  }
  absolute += path;
  std::string text = "file://" + percentEncode(absolute, PercentEncodingSet::pathAllowed);
  if (isDirectory && text.back() != '/') text += '/';
  return URL(std::move(text));
}

// The colon's index is the scheme's length, and 0 means there is no scheme. In "a/b:c" the '/'
// comes before the colon and rules a scheme out.
std::size_t URL::schemeLength() const {
  if (text_.empty() || !isSchemeStart(text_[0])) return 0;
  for (std::size_t i = 1; i < text_.size(); ++i) {
    if (text_[i] == ':') return i;
    if (!isSchemeChar(text_[i])) return 0;
  }
  return 0;
}

std::string URL::scheme() const {
  std::string scheme = text_.substr(0, schemeLength());
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

bool URL::isFileURL() const {
  constexpr std::string_view file = "file";
  if (schemeLength() != file.size()) return false;
  for (std::size_t i = 0; i < file.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text_[i])) != file[i]) return false;
  return true;
}

std::string URL::host() const {
  auto s = scheme();
  if (s.empty()) return {};
  std::size_t start = s.size() + 1;
  if (text_.compare(start, 2, "//") != 0) return {};
  start += 2;
  std::size_t end = text_.find_first_of("/?#", start);
  std::string authority = text_.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // User information ends at the last '@' and the port starts at the first ':' after it, so
  // "u@h:80" gives "h".
  auto at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  // An IPv6 literal has colons of its own, so it is cut at its ']' instead and keeps its brackets.
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    return authority.substr(0, close == std::string::npos ? std::string::npos : close + 1);
  }
  auto colon = authority.find(':');
  return authority.substr(0, colon);
}

URL::Parts URL::parts() const {
  // Scanned by hand: find_first_of tests each character against its set in
  // a library call of its own.
  auto endOf = [this](std::size_t from, bool atSlash) {
    for (std::size_t i = from; i < text_.size(); ++i) {
      char c = text_[i];
      if (c == '?' || c == '#' || (atSlash && c == '/')) return i;
    }
    return text_.size();
  };
  std::size_t begin = 0;
  if (std::size_t length = schemeLength(); length > 0) begin = length + 1;
  if (text_.compare(begin, 2, "//") == 0) begin = endOf(begin + 2, true);
  return Parts{begin, endOf(begin, false)};
}

std::string_view URL::encodedPathView() const {
  // The view points into text_ and must not outlive this URL.
  auto p = parts();
  return std::string_view(text_).substr(p.pathBegin, p.pathEnd - p.pathBegin);
}

std::string URL::percentEncodedPath() const { return std::string(encodedPathView()); }

std::string URL::decodedPath() const {
  auto encoded = encodedPathView();
  auto decoded = percentDecode(encoded);
  return decoded ? std::move(*decoded) : std::string(encoded);
}

std::string URL::path() const {
  auto decoded = decodedPath();
  while (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
  return decoded;
}

std::optional<std::string> URL::query() const {
  auto p = parts();
  // Without '?' there is no query, while a bare '?' gives an empty one. A '?' behind '#' belongs
  // to the fragment; pathEnd then rests on the '#'.
  if (p.pathEnd >= text_.size() || text_[p.pathEnd] != '?') return std::nullopt;
  std::size_t end = text_.find('#', p.pathEnd);
  return text_.substr(p.pathEnd + 1, end == std::string::npos ? std::string::npos : end - p.pathEnd - 1);
}

bool URL::hasDirectoryPath() const {
  // path() strips trailing slashes, so the encoded path has to be asked.
  auto encoded = percentEncodedPath();
  return !encoded.empty() && encoded.back() == '/';
}

std::string URL::lastPathComponent() const {
  auto plain = path();
  if (plain.empty() || plain == "/") return plain;
  auto slash = plain.rfind('/');
  if (slash != std::string::npos) plain.erase(0, slash + 1);
  return plain;
}

std::string URL::pathExtension() const {
  auto last = lastPathComponent();
  auto dot = last.rfind('.');
  // ".profile" and "a." have no extension; "a.tar.gz" has "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return {};
  return last.substr(dot + 1);
}

// The new path goes in unchecked, so callers must pass text that is already encoded.
URL URL::withEncodedPath(std::string_view encodedPath) const {
  auto p = parts();
  std::string text;
  text.reserve(p.pathBegin + encodedPath.size() + (text_.size() - p.pathEnd));
  text.append(text_, 0, p.pathBegin);
  text += encodedPath;
  text.append(text_, p.pathEnd);
  return URL(std::move(text));
}

URL URL::appendingPathComponent(std::string_view component, PathKind kind) const {
  // Built in one text: the part before the path, the path with the encoded
  // component, and what follows the path.
  auto p = parts();
  std::string encoded = percentEncode(component, PercentEncodingSet::pathAllowed);
  std::string text;
  text.reserve(text_.size() + encoded.size() + 2);
  text.append(text_, 0, p.pathEnd);
  if (p.pathEnd == p.pathBegin || text.back() != '/') text += '/';
  text += encoded;
  bool directory = false;
  switch (kind) {
    case PathKind::directory:
      directory = true;
      break;
    case PathKind::notDirectory:
      break;
    case PathKind::infer:
      if (!component.empty() && component.back() == '/') break;
      if (isFileURL()) {
        // The query is appended further down, so from pathBegin on `text` is exactly the path. A
        // decoded NUL is ruled out because stat would see a shorter name.
        auto decoded = percentDecode(std::string_view(text).substr(p.pathBegin));
        struct stat status {};
        directory = decoded && decoded->find('\0') == std::string::npos &&
                    ::stat(decoded->c_str(), &status) == 0 && S_ISDIR(status.st_mode);
      }
      break;
  }
  if (directory && text.back() != '/') text += '/';
  text.append(text_, p.pathEnd);
  return URL(std::move(text));
}

URL URL::deletingLastPathComponent() const {
  std::string path = percentEncodedPath();
  if (path.empty()) return withEncodedPath("./");
  // "/a/b/" first loses its trailing slash, then its last name, and gives "/a/".
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  path.resize(end);
  if (path == "/") return withEncodedPath("/");
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return withEncodedPath("./");
  return withEncodedPath(path.substr(0, slash + 1));
}

URL URL::standardized() const {
  std::string path = percentEncodedPath();
  if (path.empty()) return *this;
  bool absolute = path[0] == '/';
  auto components = splitPath(path);
  // Worked out before the loop below moves strings out of `components`. A final "." or ".." names
  // a directory, so it earns a trailing slash too.
  bool trailing = path.back() == '/' ||
                  (!components.empty() && (components.back() == "." || components.back() == ".."));
  std::vector<std::string> kept;
  for (auto& c : components) {
    if (c == ".") continue;
    if (c == "..") {
      // ".." cancels the name kept before it. With none left it is dropped in an absolute path and
      // kept in a relative one: "../a/./b/.." becomes "../a/". This works on the text alone and
      // follows no links.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(c);
      }
      continue;
    }
    kept.push_back(std::move(c));
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result += '/';
    result += kept[i];
  }
  if (trailing && !result.empty() && result.back() != '/') result += '/';
  if (result.empty()) result = "./";
  // A relative reference whose first segment holds ":" would read as a
  // scheme ("./a:b" must not become "a:b"); "./" keeps it a path.
  if (!absolute && schemeLength() == 0 && !kept.empty() && kept.front().find(':') != std::string::npos)
    result = "./" + result;
  return withEncodedPath(result);
}

URL URL::resolvingSymlinksInPath() const {
  if (!isFileURL()) return *this;
  auto decoded = percentDecode(percentEncodedPath());
  if (!decoded || decoded->empty() || (*decoded)[0] != '/') return *this;
  auto components = splitPath(*decoded);
  bool trailing = decoded->back() == '/' ||
                  (!components.empty() && (components.back() == "." || components.back() == ".."));
  // The ".." steps go in untouched. Collapsing them first would drop a link together with the ".."
  // behind it, instead of going to the parent of the link's target.
  std::string resolved = resolvePhysically(*decoded);
  std::string encoded = percentEncode(resolved, PercentEncodingSet::pathAllowed);
  if (trailing && encoded.back() != '/') encoded += '/';
  return withEncodedPath(encoded);
}

}  // namespace platform
