// urlPath: the percent-decoded path of a URL, trailing "/" kept. It is the
// path the library hands to the file manager's path-based calls and puts
// into its error messages.
#pragma once

#include <string>

#include "platform/URL.h"

namespace TAVFilesystemLib {

inline std::string urlPath(const platform::URL& url) { return url.decodedPath(); }

}  // namespace TAVFilesystemLib
