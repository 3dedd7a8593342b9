// HttpSession: one HTTP connection to the web host, request after request.
//
// Each request is checked by the WebAccessGuard first (403 before any
// handler), then served: the token exchange, the host page and the client
// library, the bundle's files, the control endpoint, or the WebSocket
// upgrade, which hands the socket to a WebSocketSession. All work runs on the
// connection's strand.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

#include "host/WebServerState.h"

namespace host {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket&& socket, WebServer::State* state);
  void run();

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  void readNext();
  void onRead(boost::beast::error_code error, std::size_t bytes);
  void handle(Request request);
  void handleControl(const Request& request);
  void serveFile(const Request& request, std::string_view path);
  void sendFile(const Request& request, const ResolvedFile& file);
  template <class Body>
  void send(boost::beast::http::response<Body> response);
  void sendText(const Request& request, boost::beast::http::status status, std::string text,
                std::string_view contentType = "text/plain; charset=utf-8");
  void onWrite(bool keepAlive, boost::beast::error_code error, std::size_t bytes);

  WebServer::State* state_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::shared_ptr<void> pendingResponse_;
};

}  // namespace host
