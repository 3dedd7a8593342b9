// checkBundle: whether a bundle opened from BUNDLE_DIR can be run. It needs a
// public/ folder (the web application) and an Info.plist whose
// CFBundleDisplayName, CFBundleIdentifier, CFBundleVersion and
// CFBundleShortVersionString are non-empty strings (the App plugin answers
// with them). The error is the one-line reason. Reads the file system; any
// thread.
#pragma once

#include <string>

#include "platform/Bundle.h"
#include "platform/Result.h"

namespace host {

inline constexpr const char* requiredInfoKeys[] = {"CFBundleDisplayName", "CFBundleIdentifier", "CFBundleVersion",
                                                    "CFBundleShortVersionString"};

platform::Status<std::string> checkBundle(const platform::Bundle& bundle);

}  // namespace host
