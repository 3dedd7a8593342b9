// TAVFILESearchPath: where a path string is anchored: inside a well-known
// directory (and it must stay there), or nowhere (the string is a URL or an
// absolute path by itself).
#pragma once

#include <optional>
#include <variant>

#include "TAVFilesystemLib/TAVFILEDirectoryType.h"

class TAVFILESearchPath {
 public:
  struct Directory {
    TAVFILEDirectoryType type;
    bool operator==(const Directory&) const = default;
  };
  struct Raw {
    bool operator==(const Raw&) const = default;
  };
  using Case = std::variant<Directory, Raw>;

  static TAVFILESearchPath directory(TAVFILEDirectoryType type) { return TAVFILESearchPath(Directory{type}); }
  static TAVFILESearchPath raw() { return TAVFILESearchPath(Raw{}); }

  const Case& value() const { return value_; }
  std::optional<TAVFILEDirectoryType> directoryType() const {
    if (const auto* d = std::get_if<Directory>(&value_)) return d->type;
    return std::nullopt;
  }
  bool operator==(const TAVFILESearchPath&) const = default;

 private:
  explicit TAVFILESearchPath(Case value) : value_(value) {}
  Case value_;
};
