// UniformType: the kind of a piece of data, named by its MIME type
// ("image/png"), with its preferred file-name extension.
//
// Known types come from the system's MIME tables (/etc/mime.types) with a
// built-in table behind them for the types the system must always know
// (JPEG, PNG, HEIC, GIF, MP4, QuickTime, ...). Every known type conforms to
// data(), the generic type of bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UniformType {
 public:
  // The generic type of bytes ("application/octet-stream").
  static const UniformType& data();

  // The known type of that MIME type (case-insensitive, parameters after
  // ";" ignored) that conforms to `supertype`; nothing when none is known.
  static std::optional<UniformType> fromMIMEType(std::string_view mimeType,
                                                 const UniformType& supertype = data());
  // The known type of that name (as identifier() gives it).
  static std::optional<UniformType> fromIdentifier(std::string_view identifier);
  // The known type whose extensions include `extension` (no dot).
  static std::optional<UniformType> fromFilenameExtension(std::string_view extension);

  const std::string& identifier() const { return identifier_; }
  // Without a leading dot; nothing when the type has no extension.
  std::optional<std::string> preferredFilenameExtension() const;
  std::optional<std::string> preferredMIMEType() const { return identifier_; }
  bool conformsTo(const UniformType& supertype) const;

  bool operator==(const UniformType& other) const { return identifier_ == other.identifier_; }

 private:
  explicit UniformType(std::string identifier) : identifier_(std::move(identifier)) {}
  std::string identifier_;
};

}  // namespace platform
