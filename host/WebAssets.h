// The files the web host serves from inside the binary: the client library
// and the host page. Their bytes are embedded at build time from web/.
#pragma once

#include <optional>
#include <string_view>

namespace host {

// The embedded file of that name ("gangway.js", "gangway.d.ts",
// "testing.js", "testing.d.ts", "host.html", "host.js", "host.css"), or
// nothing.
std::optional<std::string_view> webAsset(std::string_view name);

}  // namespace host
