/*
 * Tests a bundle's Info.plist entries first and its public/ folder last, and stops at the first
 * problem, so a failure carries a single reason.
 */
#include "host/BundleCheck.h"

#include <filesystem>

namespace host {

platform::Status<std::string> checkBundle(const platform::Bundle& bundle) {
  const auto& info = bundle.infoDictionary();
  if (!info) return platform::fail(std::string("Info.plist is missing"));
  for (const char* key : requiredInfoKeys) {
    auto value = platform::anyValue<std::string>(*info, key);
    if (!value) {
      // A null value means an absent key or one of another type; the count tells them apart.
      bool present = info->count(key) > 0;
      return platform::fail(std::string("Info.plist ") + (present ? "has a " : "lacks ") + key +
                            (present ? " that is not a string" : " (a string)"));
    }
    if (value->empty()) return platform::fail(std::string("Info.plist has an empty ") + key);
  }
  std::error_code error;
  // The error_code overload answers false instead of throwing when the path cannot be examined.
  if (!std::filesystem::is_directory(bundle.bundlePath() + "/public", error))
    return platform::fail(std::string("no public/ folder (the web application) in ") + bundle.bundlePath());
  return platform::Unit{};
}

}  // namespace host
