#include "host/HostPaths.h"

#include "platform/AnyValue.h"
#include "platform/Sandbox.h"

namespace host {
namespace {

std::string gangwayDataRoot() { return platform::Sandbox::userDataDirectory() + "/gangway"; }

}  // namespace

std::optional<std::string> defaultDataDirectory(const std::string& bundleIdentifier) {
  // A NUL byte (a binary property list can hold one) would cut the folder name short.
  if (bundleIdentifier.empty() || bundleIdentifier.find_first_of(std::string("/\0", 2)) != std::string::npos ||
      bundleIdentifier == "." || bundleIdentifier == "..")
    return std::nullopt;
  return gangwayDataRoot() + "/apps/" + bundleIdentifier;
}

std::optional<std::string> defaultDataDirectory(const platform::Bundle& bundle) {
  const auto& info = bundle.infoDictionary();
  if (!info) return std::nullopt;
  return defaultDataDirectory(platform::anyValue<std::string>(*info, "CFBundleIdentifier").value_or(""));
}

std::string defaultPhotoLibraryDirectory() { return gangwayDataRoot() + "/photos"; }

}  // namespace host
