// WebSocketSession: one bridge connection over a WebSocket.
//
// All socket work runs on the session's strand. enqueue() may be called from
// any thread (the router calls it while holding its locks): it only appends
// to the SendQueue and, when no writer runs, posts one. Each message goes out
// as one text message written in pieces of writePieceBytes, so the I/O
// threads serve other connections between the pieces. Backpressure: while
// the queue holds its budget no further message is read (the calls wait in
// the socket) and chunked reads wait (waitForRoom); while
// answersInProgressLimit of its calls are being carried out without an
// answer, the next message is read only when one answers, or after
// answersInProgressWait (so that calls that wait for a person or the
// network never block reading for long); a browser
// that takes nothing for stallTime while messages wait, or lets messages
// that cannot wait pass the queue's hard limits, is disconnected. The router
// learns of the end with close().
//
// An incoming message longer than maxIncomingMessage is skipped frame by
// frame, never held, and answered with an "error" message; the connection
// stays open.
//
// The connection opens in the role of the origin it came through. The
// router holds it as a WebSocketConnection, through which no thread reaches
// the session once the server has stopped: WebServer::stop() ends every
// session still open (endAfterStop) and detaches it. So state_, the server's
// shared state, is only used on the strand, by the server's stop() or by a
// thread inside a use of the WebSocketConnection, all before it goes.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "host/GatheringStream.h"
#include "host/SendQueue.h"
#include "host/WebServerState.h"

namespace host {

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(boost::asio::ip::tcp::socket&& socket, WebServer::State* state, bridge::ConnectionRole role);
  ~WebSocketSession();

  void run(boost::beast::http::request<boost::beast::http::string_body> request);
  void enqueue(SendQueue::Message message, SendQueue::Admission admission);
  // Blocks until the queue holds less than `below` and its budget; false
  // once the session or the server has ended.
  bool waitForRoom(std::size_t below);
  // Calls of this connection being carried out without an answer yet (any thread).
  void callStarted();
  void callSettled();
  // Ends the session from outside its strand: only once the server's I/O
  // threads have been joined (WebServer::stop()).
  void endAfterStop();

 private:
  void onAccept(boost::beast::error_code error);
  void readNext();
  void readNextWhenRoom();
  void resumeReading();
  void onRead(boost::beast::error_code error, std::size_t bytes);
  void writeNext();
  void writePiece();
  void onWrite(boost::beast::error_code error, std::size_t bytes);
  void watchForStall();
  void end();

  WebServer::State* state_;
  // On the socket, through a layer that writes the frames of a turn in one
  // go: the WebSocket layer keeps its own timeouts (run()), and a timed
  // stream underneath would only add work to every read and write.
  boost::beast::websocket::stream<GatheringStream> ws_;
  boost::beast::flat_buffer buffer_;
  SendQueue queue_;
  boost::asio::steady_timer stallTimer_;
  boost::asio::steady_timer buildTimer_;
  std::atomic<std::size_t> building_{0};
  bool buildTimerArmed_ = false, buildWaitOver_ = false;
  std::optional<SendQueue::Message> current_;
  std::size_t piece_ = 0, offset_ = 0, currentSize_ = 0, currentWritten_ = 0, reportedWritten_ = 0;
  std::size_t skipping_ = 0;  // bytes of an incoming message past the limit, dropped
  bool overLimit_ = false;
  bool readPaused_ = false;
  bridge::ConnectionRole role_;
  bridge::BridgeRouter::ConnectionId id_ = 0;
  bool opened_ = false;
  bool ended_ = false;
};

}  // namespace host
