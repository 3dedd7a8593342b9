/*
 * Turns the path of a request into a canonical file path and a content type, or nothing. resolve()
 * decodes the whole path, splits it into checked segments, joins them to the root and lets the
 * file system resolve links before comparing the result with the root. root_ is made canonical
 * once, in the constructor, so that this comparison is between like forms.
 */
#include "host/StaticFileResolver.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

namespace host {
namespace fs = std::filesystem;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares whole path components, not characters: for the root /srv/public, /srv/public/a.js is
// inside and /srv/public-old/a.js is not, since public-old differs from public. Both paths must
// already be canonical.
bool isInside(const fs::path& candidate, const fs::path& root) {
  auto [rootEnd, candidateIt] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
  return rootEnd == root.end();
}

}  // namespace

StaticFileResolver::StaticFileResolver(std::string rootDirectory) {
  std::error_code error;
  fs::path canonical = fs::canonical(rootDirectory, error);
  // A root that cannot be resolved, such as a missing folder, still gets an absolute path;
  // resolve() then finds nothing for as long as it is missing.
  root_ = error ? fs::absolute(rootDirectory).lexically_normal().string() : canonical.string();
}

std::optional<std::string> StaticFileResolver::percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two digits must follow the percent sign: for a final "%4", i + 2 equals the size and the
    // text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string StaticFileResolver::contentTypeFor(std::string_view fileName) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 28> types{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".avif", "image/avif"},
      {".heic", "image/heic"},
      {".mp4", "video/mp4"},
      {".mov", "video/quicktime"},
      {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
  }};
  std::size_t dot = fileName.rfind('.');
  std::size_t slash = fileName.rfind('/');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string extension(fileName.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [suffix, type] : types)
    if (suffix == extension) return std::string(type);
  return "application/octet-stream";
}

std::optional<ResolvedFile> StaticFileResolver::resolve(std::string_view urlPath) const {
  if (urlPath.empty() || urlPath.front() != '/') return std::nullopt;
  // Decoding comes before splitting, so "%2e%2e" is refused as ".." and "%2F" separates segments.
  // It happens once: "%252e" becomes the literal name "%2e".
  auto decoded = percentDecode(urlPath);
  if (!decoded) return std::nullopt;
  if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) return std::nullopt;

  // Every segment must be a plain name: "." and ".." are refused rather than
  // collapsed, so a path means what it says.
  fs::path relative;
  std::string_view rest(*decoded);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // Leading, doubled and trailing slashes give empty segments, so "/a//b/" becomes a/b. No
    // segment holds a slash, so the join below cannot replace the path with an absolute one.
    if (segment.empty()) continue;
    if (segment == "." || segment == "..") return std::nullopt;
    relative /= std::string(segment);
  }

  fs::path root(root_);
  fs::path candidate = root / relative;
  std::error_code error;
  if (fs::is_directory(candidate, error)) candidate /= "index.html";
  fs::path canonical = fs::canonical(candidate, error);
  if (error) return std::nullopt;
  // A symbolic link may point anywhere; what it leads to must stay inside.
  if (!isInside(canonical, root)) return std::nullopt;
  if (!fs::is_regular_file(canonical, error)) return std::nullopt;
  // The type follows the name of a link's target, not the requested name.
  return ResolvedFile{canonical.string(), contentTypeFor(canonical.filename().string())};
}

}  // namespace host
