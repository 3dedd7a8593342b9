#include "host/WebSocketConnection.h"

#include "host/WebSocketSession.h"

namespace host {

template <typename F>
void WebSocketConnection::withSession(F&& f) {
  uses_.fetch_add(1);
  if (!detached_.load())
    if (auto session = session_.lock()) f(*session);
  // detach() sets detached_ before it waits for uses_ to reach zero, so one
  // of the two always sees the other.
  if (uses_.fetch_sub(1) == 1 && detached_.load()) {
    std::lock_guard lock(mutex_);
    idle_.notify_all();
  }
}

void WebSocketConnection::send(std::string message) {
  withSession([&](WebSocketSession& session) {
    session.enqueue(SendQueue::Message{std::move(message)}, SendQueue::Admission::withinLimits);
  });
}

void WebSocketConnection::sendPieces(std::vector<std::string> pieces) {
  withSession([&](WebSocketSession& session) { session.enqueue(std::move(pieces), SendQueue::Admission::always); });
}

bool WebSocketConnection::waitForRoom(std::size_t below) {
  bool room = false;
  withSession([&](WebSocketSession& session) { room = session.waitForRoom(below); });
  return room;
}

void WebSocketConnection::callStarted() {
  withSession([](WebSocketSession& session) { session.callStarted(); });
}

void WebSocketConnection::callSettled() {
  withSession([](WebSocketSession& session) { session.callSettled(); });
}

void WebSocketConnection::detach() {
  // Ending it first closes its queue, which releases a use waiting for room.
  if (auto session = session_.lock()) session->endAfterStop();
  detached_.store(true);
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return uses_.load() == 0; });
}

}  // namespace host
