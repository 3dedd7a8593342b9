// URL: a parsed URL reference, as the platform's URL type gives it.
//
// Immutable value; safe to copy between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class URL {
 public:
  // Parses URL text; nullopt when it is not a valid URL reference (empty,
  // or with characters a URL may not hold, such as spaces or controls).
  static std::optional<URL> parse(std::string_view text);
  // The file URL of an absolute file-system path.
  static URL fileURL(std::string_view path, bool isDirectory = false);

  // The text of the URL, percent-encoded.
  const std::string& absoluteString() const { return text_; }
  // The scheme in lower case, "" when the reference has none.
  std::string scheme() const;
  bool isFileURL() const { return scheme() == "file"; }
  // Host part, "" when none.
  std::string host() const;

  bool operator==(const URL& other) const { return text_ == other.text_; }

 private:
  explicit URL(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace platform
