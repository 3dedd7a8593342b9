// What the web server's sessions share: the I/O context, the router, the two
// origins (listener and access guard each), the frame tickets, the file
// resolvers and the settings. Internal to host/.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bridge/BridgeRouter.h"
#include "host/FrameTickets.h"
#include "host/StaticFileResolver.h"
#include "host/WebAccessGuard.h"
#include "host/WebServer.h"

namespace host {

class WebSocketConnection;

// One served origin: the host page's (the device) or the application's.
struct WebOrigin {
  WebOrigin(boost::asio::io_context& io, bridge::ConnectionRole r) : role(r), acceptor(io), retry(io) {}

  bridge::ConnectionRole role;
  boost::asio::ip::tcp::acceptor acceptor;
  std::optional<WebAccessGuard> guard;
  // Out of file descriptors, accepting waits this long before it tries again.
  boost::asio::steady_timer retry;
  std::chrono::milliseconds backoff{0};
};

// Work that ends on another thread (a control request's system action)
// reaches the I/O context only through this, and only while it is open:
// stop() closes it once the I/O threads have been joined, and the work
// holds it, never the state, so it may outlive the server.
class ServerGate {
 public:
  // Runs f() while open, with the gate held (so stop() waits for it).
  template <typename F>
  void whileOpen(F&& f) {
    std::lock_guard lock(mutex_);
    if (open_) f();
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

struct WebServer::State {
  State(bridge::BridgeRouter& r, WebServerSettings s)
      : router(r), settings(std::move(s)), resolver(settings.publicDirectory),
        launchResolver(settings.bundleDirectory.empty() ? settings.publicDirectory : settings.bundleDirectory),
        tickets(std::make_shared<FrameTickets>(platform::SystemClock::shared())) {}

  bridge::BridgeRouter& router;
  WebServerSettings settings;
  StaticFileResolver resolver;
  StaticFileResolver launchResolver;
  std::shared_ptr<FrameTickets> tickets;
  std::shared_ptr<ServerGate> gate = std::make_shared<ServerGate>();
  boost::asio::io_context io;
  WebOrigin device{io, bridge::ConnectionRole::device};
  WebOrigin application{io, bridge::ConnectionRole::application};
  std::vector<std::thread> threads;
  // Large incoming messages are handed to the router here, so that reading
  // one never holds up the I/O thread that serves every other connection.
  boost::asio::thread_pool largeMessages{1};
  // The bridge connections of the WebSocket sessions, for stop() to end and
  // detach those still open (expired ones are dropped as new ones come).
  // Calls of any session out on the bridge's workers (callStarted, not yet
  // callSettled): while there are some, the I/O threads poll for their
  // answers before they block (runIo).
  std::atomic<std::size_t> callsOnWorkers{0};
  std::mutex connectionsMutex;
  std::vector<std::weak_ptr<WebSocketConnection>> connections;
};

}  // namespace host
