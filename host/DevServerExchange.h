// DevServerExchange: one request on the application's origin passed on to
// the development server of --dev-url, and its answer passed back.
//
// The request goes out on a connection of its own (Connection: close) with
// its method, path (behind the address's base path), query, body and
// headers, except: Host names the development server, Origin (when sent)
// is the development server's, Cookie and Expect are dropped (the host's
// secrets never reach it), Accept-Encoding asks for identity (so that HTML
// can be rewritten) and hop-by-hop headers are dropped. The answer comes
// back with its status and headers, except hop-by-hop headers, cookies
// the development server tries to set under the host's cookie names, CORS
// headers and Content-Length (set again); `decorate` then adds the
// origin's own security headers. An HTML answer (text/html, not encoded)
// is read whole (at most 32 MiB) and gets the client library injected;
// every other body is relayed piece by piece as it arrives, never held
// whole. When the development server cannot be reached or fails before
// its answer began, the client gets a 502 page saying so.
//
// A WebSocket upgrade (not the bridge's) is passed on the same way, its
// Upgrade headers kept; once the development server answers 101, bytes
// flow both ways unchanged until either side closes.
//
// Everything runs on the client connection's strand. `done` is called
// once, at the end: with true when the client connection may carry its
// next request, false when it must be closed.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <memory>

#include "host/DevServerAddress.h"

namespace host {

class DevServerExchange {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Decorate = std::function<void(boost::beast::http::fields&)>;
  using Done = std::function<void(bool keepAlive)>;

  // The largest HTML page that is rewritten, and the largest request body
  // passed on (the session reads requests whole).
  static constexpr std::size_t maxHtmlBytes = std::size_t(32) << 20;
  static constexpr std::size_t maxRequestBodyBytes = std::size_t(32) << 20;

  // `server`, `client` and `clientBuffer` must outlive the exchange (the
  // session that owns them is kept alive by `done`). Bytes the client sent
  // after the request wait in clientBuffer: the next request's, or, after
  // an upgrade, the first bytes for the development server.
  static void start(const DevServerAddress& server, boost::beast::tcp_stream& client,
                    boost::beast::flat_buffer& clientBuffer, Request request, Decorate decorate, Done done);

  // The 502 page's text (HTML) for that address.
  static std::string unreachablePage(const DevServerAddress& server);
};

}  // namespace host
