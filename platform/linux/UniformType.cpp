// The type tables: a built-in list of the types the system must always know,
// then the system's /etc/mime.types (Debian's media-types package), read once.
//
// The built-in list decides the preferred extension of its types where the
// system's table lists another one first ("qt mov" for QuickTime): a movie
// saved from a QuickTime download is a ".mov" on every device. For JPEG both
// agree on "jpeg" (mime.types lists "jpeg jpg jpe jfif"). The generic type of
// bytes has no preferred extension, as a device's has none; its extensions
// from the system's table still find it.
#include "platform/UniformType.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

constexpr const char* dataIdentifier = "application/octet-stream";

struct BuiltIn {
  const char* mimeType;
  std::vector<const char*> extensions;  // preferred first; empty: no preferred extension
};

const std::vector<BuiltIn>& builtInTypes() {
  static const std::vector<BuiltIn> types = {
      {dataIdentifier, {}},
      {"image/jpeg", {"jpeg", "jpg", "jpe"}},
      {"image/png", {"png"}},
      {"image/heic", {"heic"}},
      {"image/heif", {"heif"}},
      {"image/heic-sequence", {"heics"}},
      {"image/heif-sequence", {"heifs"}},
      {"image/gif", {"gif"}},
      {"image/tiff", {"tiff", "tif"}},
      {"image/webp", {"webp"}},
      {"image/bmp", {"bmp"}},
      {"image/avif", {"avif"}},
      {"image/x-adobe-dng", {"dng"}},
      {"video/mp4", {"mp4", "mpg4", "m4v"}},
      {"video/quicktime", {"mov", "qt"}},
      {"video/x-m4v", {"m4v"}},
      {"video/3gpp", {"3gp"}},
      {"video/mpeg", {"mpeg", "mpg"}},
      {"video/webm", {"webm"}},
      {"video/x-matroska", {"mkv"}},
      {"video/x-msvideo", {"avi"}},
      {"audio/mpeg", {"mp3"}},
      {"audio/mp4", {"m4a"}},
      {"audio/x-wav", {"wav"}},
      {"audio/wav", {"wav"}},
      {"audio/aac", {"aac"}},
      {"text/plain", {"txt"}},
      {"text/html", {"html", "htm"}},
      {"application/json", {"json"}},
      {"application/pdf", {"pdf"}},
  };
  return types;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The MIME type alone: lower case, without parameters and blanks.
std::string essence(std::string_view mimeType) {
  auto semicolon = mimeType.find(';');
  if (semicolon != std::string_view::npos) mimeType = mimeType.substr(0, semicolon);
  return lowered(trimmed(mimeType));
}

struct Tables {
  // MIME type -> extensions, preferred first.
  std::unordered_map<std::string, std::vector<std::string>> extensionsOf;
  // Extension -> MIME type (the first type that claimed it).
  std::unordered_map<std::string, std::string> typeOf;

  void add(const std::string& mimeType, const std::vector<std::string>& extensions) {
    auto& list = extensionsOf[mimeType];
    for (const auto& extension : extensions) {
      if (std::find(list.begin(), list.end(), extension) == list.end()) list.push_back(extension);
      typeOf.emplace(extension, mimeType);
    }
  }
};

void readSystemTable(Tables& tables, const char* path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string mimeType;
    if (!(words >> mimeType) || mimeType.find('/') == std::string::npos) continue;
    std::vector<std::string> extensions;
    for (std::string extension; words >> extension;) extensions.push_back(lowered(extension));
    tables.add(lowered(mimeType), extensions);
  }
}

const Tables& tables() {
  static const Tables built = [] {
    Tables t;
    for (const auto& type : builtInTypes()) {
      std::vector<std::string> extensions(type.extensions.begin(), type.extensions.end());
      t.add(type.mimeType, extensions);
    }
    readSystemTable(t, "/etc/mime.types");
    return t;
  }();
  return built;
}

bool isBuiltInWithoutExtension(const std::string& identifier) {
  for (const auto& type : builtInTypes())
    if (identifier == type.mimeType) return type.extensions.empty();
  return false;
}

}  // namespace

const UniformType& UniformType::data() {
  static const UniformType type{dataIdentifier};
  return type;
}

std::optional<UniformType> UniformType::fromMIMEType(std::string_view mimeType, const UniformType& supertype) {
  auto type = fromIdentifier(mimeType);
  if (!type || !type->conformsTo(supertype)) return std::nullopt;
  return type;
}

std::optional<UniformType> UniformType::fromIdentifier(std::string_view identifier) {
  std::string key = essence(identifier);
  if (key.empty() || !tables().extensionsOf.count(key)) return std::nullopt;
  return UniformType(std::move(key));
}

std::optional<UniformType> UniformType::fromFilenameExtension(std::string_view extension) {
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  auto found = tables().typeOf.find(lowered(extension));
  if (found == tables().typeOf.end()) return std::nullopt;
  return UniformType(found->second);
}

std::optional<std::string> UniformType::preferredFilenameExtension() const {
  if (isBuiltInWithoutExtension(identifier_)) return std::nullopt;
  auto found = tables().extensionsOf.find(identifier_);
  if (found == tables().extensionsOf.end() || found->second.empty()) return std::nullopt;
  return found->second.front();
}

bool UniformType::conformsTo(const UniformType& supertype) const {
  // Every known type is data; beyond that the tables hold no hierarchy.
  return supertype == *this || supertype == data();
}

}  // namespace platform
