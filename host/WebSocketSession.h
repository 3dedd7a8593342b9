// WebSocketSession: one bridge connection over a WebSocket.
//
// All socket work runs on the session's strand. enqueue() may be called from
// any thread (the router calls it while holding its locks): it only appends
// to the bounded SendQueue and, when no writer runs, posts one. Each message
// goes out as one text message written in pieces of writePieceBytes, so the
// I/O threads serve other connections between the pieces. A queue overflow
// closes the connection. The router learns of the end with close(). The
// connection opens in the role of the origin it came through.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <optional>
#include <string>

#include "host/SendQueue.h"
#include "host/WebServerState.h"

namespace host {

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(boost::asio::ip::tcp::socket&& socket, WebServer::State* state, bridge::ConnectionRole role);
  ~WebSocketSession();

  void run(boost::beast::http::request<boost::beast::http::string_body> request);
  void enqueue(std::string message);

 private:
  void onAccept(boost::beast::error_code error);
  void readNext();
  void onRead(boost::beast::error_code error, std::size_t bytes);
  void writeNext();
  void writePiece();
  void onWrite(boost::beast::error_code error, std::size_t bytes);
  void end();

  WebServer::State* state_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  SendQueue queue_;
  std::optional<std::string> current_;
  std::size_t offset_ = 0;
  bridge::ConnectionRole role_;
  bridge::BridgeRouter::ConnectionId id_ = 0;
  bool opened_ = false;
  bool ended_ = false;
};

}  // namespace host
