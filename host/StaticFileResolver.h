// StaticFileResolver: maps a request path to a regular file inside the
// bundle's public/ folder, and names its content type.
//
// The path is percent-decoded once; a path with a NUL, a backslash, a "."
// or ".." segment, or one that leads (through symbolic links too) outside
// the folder is refused. A folder resolves to its index.html, never to a
// listing. Immutable after construction; any thread may use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

struct ResolvedFile {
  std::string path;         // absolute, canonical
  std::string contentType;
};

class StaticFileResolver {
 public:
  explicit StaticFileResolver(std::string rootDirectory);

  // The file for an URL path (no query), or nothing (then: 404).
  std::optional<ResolvedFile> resolve(std::string_view urlPath) const;

  const std::string& root() const { return root_; }

  // "%41" -> "A"; nothing for a malformed escape.
  static std::optional<std::string> percentDecode(std::string_view text);
  // The content type for a file name, by its extension ("application/octet-stream" when unknown).
  static std::string contentTypeFor(std::string_view fileName);

 private:
  std::string root_;
};

}  // namespace host
