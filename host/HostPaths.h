// HostPaths: where the host keeps an application's data when no option
// names a place. The host and `open-url` both find a bundle's sandbox here,
// so the command reaches the host that the same bundle started.
//
//   <user data dir>/gangway/apps/<CFBundleIdentifier>   a bundle's sandbox
//   <user data dir>/gangway/photos                      the photo library, shared by every bundle
//
// <user data dir> is platform::Sandbox::userDataDirectory() ($XDG_DATA_HOME,
// else ~/.local/share). Pure functions of the environment; any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/Bundle.h"

namespace host {

// The default sandbox of an application with this bundle identifier;
// nullopt when the identifier cannot name one folder (empty, "." or "..",
// or holding a '/').
std::optional<std::string> defaultDataDirectory(const std::string& bundleIdentifier);
// The same for a bundle, by its CFBundleIdentifier.
std::optional<std::string> defaultDataDirectory(const platform::Bundle& bundle);

// The default photo library.
std::string defaultPhotoLibraryDirectory();

}  // namespace host
