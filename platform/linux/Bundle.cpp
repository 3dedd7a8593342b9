/*
 * Reads a bundle folder and picks its languages. open() checks the folder, parses Info.plist
 * through readPropertyList() and keeps the dictionary, from which, together with the folder's
 * content, later questions are answered. For languages, localizations() lists what the bundle
 * offers, userPreferredLanguages() reads the environment, and the static preferredLocalizations()
 * matches the two. The main bundle is one process-wide pointer guarded by a mutex.
 */
#include "platform/Bundle.h"

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

namespace platform {
namespace {

std::mutex mainMutex;
std::shared_ptr<Bundle> mainBundle;

// Copies a node and everything beneath it, so the result outlives plist_free(). Callers must
// any_cast to the exact type stored here, such as std::int64_t for an integer. A kind without a
// case becomes an empty std::any.
std::any convert(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // A value above the signed 64-bit maximum comes out negative.
      return static_cast<std::int64_t>(value);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return value;
    }
    case PLIST_STRING: {
      // By pointer and length: the copying getter asserts (aborts the
      // process) on a string that holds a NUL byte, which a binary property
      // list can carry.
      std::uint64_t length = 0;
      const char* value = plist_get_string_ptr(node, &length);
      return value ? std::string(value, length) : std::string();
    }
    case PLIST_KEY: {
      char* value = nullptr;
      plist_get_string_val(node, &value);
      std::string text = value ? value : "";
      std::free(value);
      return text;
    }
    case PLIST_ARRAY: {
      AnyArray array;
      uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) array.push_back(convert(plist_array_get_item(node, i)));
      return array;
    }
    case PLIST_DICT: {
      AnyDictionary dictionary;
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        // A null value marks the end of the dictionary. The key and the iterator are allocated for
        // the caller and freed here, while the value still belongs to the tree.
        if (!value) {
          std::free(key);
          break;
        }
        dictionary[key ? key : ""] = convert(value);
        std::free(key);
      }
      std::free(iter);
      return dictionary;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // Property-list dates count from 2001-01-01.
      constexpr std::int64_t referenceOffset = 978307200;
      // The system clock counts from 1970, so a stored second 86400 becomes 978393600, the start
      // of 2001-01-02 UTC.
      return std::chrono::system_clock::time_point(std::chrono::seconds(sec + referenceOffset) +
                                                   std::chrono::microseconds(usec));
    }
    default:
      return {};
  }
}

// Turns a POSIX locale name into a language tag by cutting the encoding or modifier and swapping
// underscores: "de_DE.UTF-8" gives "de-DE".
std::string languageTag(std::string value) {
  auto dot = value.find_first_of(".@");
  if (dot != std::string::npos) value.resize(dot);
  std::replace(value.begin(), value.end(), '_', '-');
  return value;
}

std::string lower(std::string value) {
  // std::tolower is undefined for negative values, which a plain char beyond ASCII can be, hence
  // the cast.
  for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value;
}

// "zh-Hant" gives "zh"; without a dash, find() answers npos and the whole tag is taken.
std::string primaryLanguage(const std::string& tag) { return lower(tag.substr(0, tag.find('-'))); }

}  // namespace

namespace {

// Whether a key of the list holds NUL. Keys are read from the list's XML
// form, which the library writes with each key's whole length.
bool hasKeyHoldingNul(plist_t root) {
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  if (!xml) return false;
  std::string_view text(xml, length);
  bool found = false;
  // A "<" inside text is escaped in XML, so a match is a real tag. The 5 is the length of "<key>",
  // skipped to reach the key's text.
  for (std::size_t at = text.find("<key>"); at != std::string_view::npos && !found; at = text.find("<key>", at + 5)) {
    std::size_t end = text.find("</key>", at);
    if (end == std::string_view::npos) break;
    found = text.substr(at + 5, end - at - 5).find('\0') != std::string_view::npos;
  }
  std::free(xml);
  return found;
}

}  // namespace

Bundle::Bundle(std::string path, std::optional<AnyDictionary> infoDictionary)
    : path_(std::move(path)), info_(std::move(infoDictionary)) {}

Result<std::any> Bundle::readPropertyList(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(PlatformError::fromErrno(errno, path));
  std::ostringstream content;
  content << in.rdbuf();
  std::string data = content.str();
  // An empty file is refused before parsing, under code 1 rather than the 2 of malformed content.
  if (data.empty()) return fail(PlatformError{"PropertyList", 1, "empty property list: " + path});
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (!root) return fail(PlatformError{"PropertyList", 2, "not a property list: " + path});
  // A binary list can carry a key holding NUL, on which the library's key
  // getter asserts (aborts the process); such a list is refused.
  if (data.compare(0, 6, "bplist") == 0 && hasKeyHoldingNul(root)) {
    plist_free(root);
    return fail(PlatformError{"PropertyList", 2, "not a property list (a key holds a NUL byte): " + path});
  }
  std::any value = convert(root);
  // The converted value shares nothing with the tree, so the tree can go before the return.
  plist_free(root);
  return value;
}

Result<std::shared_ptr<Bundle>> Bundle::open(const std::string& path) {
  std::error_code ec;
  // The error_code overloads do not throw; a check that fails reads as a missing folder.
  if (!std::filesystem::is_directory(path, ec))
    return fail(PlatformError{"Bundle", 1, "bundle folder not found: " + path});
  auto plistPath = (std::filesystem::path(path) / "Info.plist").string();
  if (!std::filesystem::exists(plistPath, ec))
    return fail(PlatformError{"Bundle", 2, "Info.plist not found in " + path});
  auto plist = readPropertyList(plistPath);
  if (!plist) return fail(plist.error());
  // The pointer form of any_cast answers null for a list whose top is, say, an array, where the
  // value form would throw.
  auto* dictionary = std::any_cast<AnyDictionary>(&plist.value());
  if (!dictionary) return fail(PlatformError{"Bundle", 3, "Info.plist is not a dictionary: " + plistPath});
  // Made absolute so that a later change of working directory does not move the bundle.
  return std::make_shared<Bundle>(std::filesystem::absolute(path).lexically_normal().string(), std::move(*dictionary));
}

std::shared_ptr<Bundle> Bundle::main() {
  std::lock_guard lock(mainMutex);
  return mainBundle;
}

void Bundle::setMain(std::shared_ptr<Bundle> bundle) {
  std::lock_guard lock(mainMutex);
  // Callers that got the old bundle from main() keep it alive through their own reference.
  mainBundle = std::move(bundle);
}

// Order matters, since the first entry is the last resort of preferredLocalizations(): names
// declared in Info.plist, then .lproj folders, then the development region. Each name appears
// once, compared with its case.
std::vector<std::string> Bundle::localizations() const {
  std::vector<std::string> result;
  auto add = [&](const std::string& name) {
    if (!name.empty() && std::find(result.begin(), result.end(), name) == result.end()) result.push_back(name);
  };
  if (info_) {
    if (auto* list = anyGet<AnyArray>(*info_, "CFBundleLocalizations"))
      for (auto& item : *list)
        if (auto* name = std::any_cast<std::string>(&item)) add(*name);
  }
  std::error_code ec;
  std::vector<std::string> folders;
  for (auto it = std::filesystem::directory_iterator(path_, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    auto name = it->path().filename().string();
    // The size test keeps out a folder named just ".lproj", which would give an empty name.
    if (name.size() > 6 && name.ends_with(".lproj") && it->is_directory(ec)) folders.push_back(name.substr(0, name.size() - 6));
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(folders.begin(), folders.end());
  // Base.lproj holds resources shared by the languages and is no language itself.
  for (auto& folder : folders)
    if (folder != "Base") add(folder);
  if (info_)
    if (auto* region = anyGet<std::string>(*info_, "CFBundleDevelopmentRegion")) add(*region);
  return result;
}

std::vector<std::string> Bundle::preferredLocalizations() const {
  std::optional<std::string> region;
  if (info_)
    if (auto* value = anyGet<std::string>(*info_, "CFBundleDevelopmentRegion")) region = *value;
  return preferredLocalizations(localizations(), userPreferredLanguages(), region);
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& extension) const {
  // Any ".." in the name is refused, even inside a file name such as "a..b".
  if (name.empty() || name.find("..") != std::string::npos || name.front() == '/') return std::nullopt;
  std::string file = extension.empty() ? name : name + "." + extension;
  auto path = std::filesystem::path(path_) / file;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  return path.string();
}

// LANGUAGE entries come first, then the one locale variable that applies: LANGUAGE "de:fr" with
// LANG "en_US.UTF-8" gives de, fr, en-US.
std::vector<std::string> Bundle::userPreferredLanguages() {
  std::vector<std::string> result;
  auto add = [&](const std::string& value) {
    auto tag = languageTag(value);
    // C and POSIX name no language; "C.UTF-8" has been cut to "C" by now and is dropped too.
    if (tag.empty() || tag == "C" || tag == "POSIX") return;
    if (std::find(result.begin(), result.end(), tag) == result.end()) result.push_back(tag);
  };
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    std::string list = language;
    std::size_t start = 0;
    while (start <= list.size()) {
      auto end = list.find(':', start);
      add(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(name); value && *value) {
      add(value);
      // The first variable that is set and not empty wins, as in POSIX locale lookup, even if
      // add() drops its value.
      break;
    }
  return result;
}

// Goes through the user's languages in order, trying the whole tag before the primary language
// alone. With en, pt-BR and pt-PT available, a preference for pt then en-GB gives pt-BR, en.
std::vector<std::string> Bundle::preferredLocalizations(const std::vector<std::string>& available,
                                                        const std::vector<std::string>& preferredLanguages,
                                                        const std::optional<std::string>& developmentRegion) {
  std::vector<std::string> result;
  auto add = [&](const std::string& name) {
    if (std::find(result.begin(), result.end(), name) == result.end()) result.push_back(name);
  };
  for (auto& language : preferredLanguages) {
    bool matched = false;
    for (auto& localization : available)
      if (lower(localization) == lower(language)) {
        add(localization);
        matched = true;
      }
    // A whole-tag match ends the search for this language, so its regional relatives are not added
    // on its account.
    if (matched) continue;
    for (auto& localization : available)
      if (primaryLanguage(localization) == primaryLanguage(language)) {
        add(localization);
        break;
      }
  }
  if (!result.empty() || available.empty()) return result;
  // With no match, the development region is used only if it is available under exactly that
  // spelling; otherwise the first available name is.
  if (developmentRegion && std::find(available.begin(), available.end(), *developmentRegion) != available.end())
    return {*developmentRegion};
  return {available.front()};
}

}  // namespace platform
