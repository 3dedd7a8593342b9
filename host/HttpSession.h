// HttpSession: one HTTP connection to one of the web host's origins,
// request after request.
//
// A request that repeats Host, Origin, Authorization or Sec-Fetch-Site is
// answered 400 (which of the copies a check reads must never matter). Each
// request is then checked by its origin's WebAccessGuard (403 before any
// handler) and served by what that origin offers: the token exchange; on the
// host page's origin the host page, its scripts, the frame ticket and the
// control endpoint; on the application's origin the bundle's files; on
// both the client library and the WebSocket upgrade, which hands the socket
// to a WebSocketSession in the origin's role. With --dev-url, every request
// on the application's origin outside /__gangway/, and every WebSocket
// upgrade there but the bridge's, goes to a DevServerExchange instead of
// public/, after the same checks. All work runs on the connection's strand.
// A control request's system action may answer on another thread, even
// after the server has stopped: while it runs, the I/O context holds the
// session (a pending wait) and the action holds it only weakly, reaching it
// through the server's gate, so a late answer touches nothing of a server
// that has gone.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

#include "host/WebServerState.h"

namespace host {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket&& socket, WebServer::State* state, const WebOrigin* origin);
  void run();

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  void readNext();
  void onRead(boost::beast::error_code error, std::size_t bytes);
  void handle(Request request);
  void handleControl(const Request& request);
  // The application's origin with --dev-url: where its pages come from.
  const DevServerAddress* proxy() const;
  void forward(Request request);
  void serveFile(const Request& request, std::string_view path);
  void serveHostFile(const Request& request, std::string_view name);
  void sendFrameTicket(const Request& request, std::string_view host);
  void sendFile(const Request& request, const ResolvedFile& file);
  template <class Body>
  void send(boost::beast::http::response<Body> response);
  void sendText(const Request& request, boost::beast::http::status status, std::string text,
                std::string_view contentType = "text/plain; charset=utf-8");
  void onWrite(bool keepAlive, boost::beast::error_code error, std::size_t bytes);
  struct ControlReply;

  WebServer::State* state_;
  const WebOrigin* origin_;
  bool isDevice_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::shared_ptr<void> pendingResponse_;
  // Pending while a control request's system action runs: it keeps the
  // session alive in the I/O context, not in the action.
  std::optional<boost::asio::steady_timer> controlWait_;
};

}  // namespace host
