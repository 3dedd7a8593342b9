// injectClient: puts the client library's script tag into an HTML page,
// first thing inside <head> (else <html>, else after the doctype, else at
// the very start), so that it runs before the page's own scripts. Used for
// the bundle's public/ pages and for pages proxied from --dev-url.
#pragma once

#include <string>

namespace host {

std::string injectClient(std::string html);

}  // namespace host
