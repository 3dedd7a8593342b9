// URL: a parsed URL reference, as the platform's URL type gives it.
//
// The text is kept percent-encoded (absoluteString); path accessors decode it.
// File URLs are "file://" + an absolute path, encoded with pathAllowed. The
// path operations (appending, removing the last component, standardizing,
// resolving links) work on the path part and keep scheme, authority, query
// and fragment as they are.
//
// Immutable value; safe to copy between threads. Only appendingPathComponent
// with PathKind::infer and resolvingSymlinksInPath look at the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Character sets of percent-encoding: the characters left as they are.
enum class PercentEncodingSet {
  pathAllowed,      // unreserved, sub-delims, ":", "@" and "/"
  queryAllowed,     // pathAllowed plus "?"
  fragmentAllowed,  // pathAllowed plus "?"
  unreserved,       // ALPHA DIGIT "-" "." "_" "~"
};

// Percent-encodes every byte outside `allowed` ("%" always is encoded).
std::string percentEncode(std::string_view text, PercentEncodingSet allowed);
// Decodes %XX escapes; nullopt when an escape is malformed ("%", "%4", "%zz").
std::optional<std::string> percentDecode(std::string_view text);

// Whether an appended component names a directory (the URL then ends in "/").
enum class PathKind {
  infer,         // a component ending in "/" does; otherwise, for a file URL, an existing directory does
  directory,
  notDirectory,
};

class URL {
 public:
  // Parses URL text; nullopt when it is not a valid URL reference (empty,
  // or with characters a URL may not hold, such as spaces or controls).
  static std::optional<URL> parse(std::string_view text);
  // The file URL of a file-system path; a relative one is taken from the
  // process's working directory.
  static URL fileURL(std::string_view path, bool isDirectory = false);

  // The text of the URL, percent-encoded.
  const std::string& absoluteString() const { return text_; }
  // The scheme in lower case, "" when the reference has none.
  std::string scheme() const;
  bool isFileURL() const;
  // Host part, "" when none.
  std::string host() const;

  // The path part as written (percent-encoded), "" when there is none.
  std::string percentEncodedPath() const;
  // The path part with escapes decoded, trailing "/" kept. A malformed escape
  // leaves the encoded text.
  std::string decodedPath() const;
  // The plain path: decoded, without a trailing "/" (except for "/" itself).
  std::string path() const;
  // The query part without "?", nullopt when there is none.
  std::optional<std::string> query() const;
  // Whether the path ends in "/".
  bool hasDirectoryPath() const;

  // The last component of the decoded path ("/" for the root, "" for none).
  std::string lastPathComponent() const;
  // The extension of the last component, without the dot; "" when it has
  // none (a leading dot, as in ".profile", does not start an extension).
  std::string pathExtension() const;

  // This URL with `component` (plain text, may hold several components
  // separated by "/") appended to the path; the text is percent-encoded.
  // An empty component makes the URL end in "/".
  URL appendingPathComponent(std::string_view component, PathKind kind = PathKind::infer) const;
  // This URL without its last path component; the result ends in "/".
  URL deletingLastPathComponent() const;
  // This URL with "." removed and ".." applied to the path (textually).
  URL standardized() const;
  // For a file URL: the path with every symbolic link resolved, as the
  // kernel would follow them ("x/.." after a link leaves the link's target,
  // not its folder). Components that do not exist are kept as written;
  // dangling links are followed to their target; a loop stops after 40
  // links and keeps the rest literally. Other URLs come back unchanged.
  URL resolvingSymlinksInPath() const;
  // This URL with its path part replaced by `encodedPath`, taken as it is
  // (already percent-encoded); the other parts kept.
  URL withEncodedPath(std::string_view encodedPath) const;

  bool operator==(const URL& other) const { return text_ == other.text_; }
  bool operator<(const URL& other) const { return text_ < other.text_; }

 private:
  explicit URL(std::string text) : text_(std::move(text)) {}
  struct Parts {
    std::size_t pathBegin = 0;
    std::size_t pathEnd = 0;
  };
  Parts parts() const;
  // Length of the scheme before its ":", 0 when the reference has none.
  std::size_t schemeLength() const;
  std::string_view encodedPathView() const;
  std::string text_;
};

}  // namespace platform
