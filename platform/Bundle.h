// Bundle: the application bundle on disk (the folder gangway-host is given).
//
// Its information dictionary comes from Info.plist (XML or binary property
// list). The main bundle is installed once by the host before launch and is
// read-only afterwards, so any thread may read it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AnyValue.h"
#include "platform/Result.h"

namespace platform {

class Bundle {
 public:
  // Opens the bundle at `path`: the folder must exist and hold a readable
  // Info.plist whose root is a dictionary.
  static Result<std::shared_ptr<Bundle>> open(const std::string& path);
  // A bundle with the given information dictionary (none: no Info.plist).
  Bundle(std::string path, std::optional<AnyDictionary> infoDictionary);

  static std::shared_ptr<Bundle> main();
  static void setMain(std::shared_ptr<Bundle> bundle);

  const std::string& bundlePath() const { return path_; }
  const std::optional<AnyDictionary>& infoDictionary() const { return info_; }

  // The localizations the bundle holds: CFBundleLocalizations, then each
  // NAME.lproj folder, then CFBundleDevelopmentRegion, without repeats.
  std::vector<std::string> localizations() const;
  // The bundle's localizations ordered by the user's preferred languages
  // (userPreferredLanguages); see preferredLocalizations below.
  std::vector<std::string> preferredLocalizations() const;

  // The path of resource NAME.EXT (EXT may be empty) in the bundle, if it exists.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& extension) const;

  // The languages the user prefers, most preferred first, as language tags
  // ("en-GB"), from LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
  static std::vector<std::string> userPreferredLanguages();
  // The available localizations that match the preferred languages (exact
  // tag first, then the language alone), each at most once, most preferred
  // first; when none matches, the development region (or the first
  // localization) alone; empty when nothing is available.
  static std::vector<std::string> preferredLocalizations(const std::vector<std::string>& available,
                                                         const std::vector<std::string>& preferredLanguages,
                                                         const std::optional<std::string>& developmentRegion);

  // Reads a property list (XML or binary) into plain values; the error names
  // what was wrong.
  static Result<std::any> readPropertyList(const std::string& path);

 private:
  std::string path_;
  std::optional<AnyDictionary> info_;
};

}  // namespace platform
