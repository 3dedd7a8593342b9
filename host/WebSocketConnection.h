// WebSocketConnection: the bridge::Connection of one WebSocketSession, as
// the router holds it.
//
// The router and its workers call it from any thread, for as long as they
// hold it, which may be past the end of the web server. Each call reaches the
// session only while it is linked; detach() ends the session and waits for
// the calls in progress (a chunked read waiting for room, say: ending the
// session closes its queue, which wakes it), and afterwards every call is
// a no-op. So no worker touches a session, or through it the server's I/O
// context, once WebServer::stop() has returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "bridge/Connection.h"

namespace host {

class WebSocketSession;

class WebSocketConnection : public bridge::Connection {
 public:
  explicit WebSocketConnection(std::weak_ptr<WebSocketSession> session) : session_(std::move(session)) {}

  void send(std::string message) override;
  void sendPieces(std::vector<std::string> pieces) override;
  bool waitForRoom(std::size_t below) override;
  void callStarted() override;
  void callSettled() override;

  // For WebServer::stop(), once its I/O threads have been joined.
  void detach();

 private:
  // Runs f(session) while linked; the session is released before the use
  // ends, so that its last owner may destroy it while the server is still
  // there.
  template <typename F>
  void withSession(F&& f);

  std::weak_ptr<WebSocketSession> session_;
  std::atomic<std::size_t> uses_{0};
  std::atomic<bool> detached_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
};

}  // namespace host
