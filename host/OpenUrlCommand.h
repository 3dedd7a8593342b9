// `gangway-host open-url [--data-dir DIR | BUNDLE_DIR] [--universal-link] URL`
// delivers a URL to the running web host of that sandbox, as a deep link (or,
// with --universal-link, a universal link) would.
//
// The running host writes a control file beside its sandbox folder
// (DIR.control, readable by its user only) holding its port and a control
// token; the command reads it and posts the URL to the host's control
// endpoint with that token. A URL typed with spaces or non-ASCII text is
// percent-encoded first. The host's answer is printed: "delivered" when a
// page listens for opened URLs, "no page is connected; kept until one
// listens" when the URL waits in the bridge for one. Exit status: 0 when the
// host took the URL, 1 when it refused it or could not be reached, 2 for
// unusable arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/BridgeValue.h"
#include "platform/Result.h"

namespace host {

int runOpenUrlCommand(const std::vector<std::string>& arguments);

std::string controlFilePath(const std::string& sandboxRoot);
// Written with mode 0600 and renamed into place; `more` adds fields (what
// --dev keeps across restarts).
platform::Status<std::string> writeControlFile(const std::string& path, std::uint16_t port, const std::string& token,
                                               const bridge::BridgeObject& more = {});

}  // namespace host
