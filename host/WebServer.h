// WebServer: gangway-host's web transport. HTTP and WebSocket on loopback
// (127.0.0.1 only), many connections at once on asynchronous I/O threads.
//
// It serves the bundle's public/ folder (the web application, with the
// client library injected into its HTML pages), the client library at
// /__gangway/gangway.js, the host page at /__gangway/ and the bridge at
// /__gangway/bridge, one bridge::Connection per WebSocket. Every request
// passes the WebAccessGuard before any handler runs; every response carries
// Cross-Origin-Resource-Policy: same-origin. Control requests from the
// command line (POST /__gangway/control/open-url with the control token)
// deliver a URL as a deep link would.
//
// listen() binds (on the caller's thread); start() begins accepting and runs
// the I/O threads; stop() closes everything and joins them. Outgoing messages
// wait in a bounded SendQueue per connection and go out in pieces, so one
// large answer never holds an I/O thread while other connections wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/BridgeRouter.h"
#include "host/SendQueue.h"
#include "host/WebAccessGuard.h"
#include "platform/Result.h"

namespace host {

struct WebServerSettings {
  std::string publicDirectory;
  // The bundle folder: the launch screen's images are served from it.
  std::string bundleDirectory;
  std::uint16_t port = 0;
  // One I/O thread gives the shortest round trips (a second one only adds
  // hand-offs); the plugins run on the bridge's workers, large incoming
  // messages are parsed off it and large answers go out in pieces.
  std::size_t ioThreads = 1;
  // Incoming messages at least this long are parsed off the I/O thread.
  std::size_t largeMessageBytes = std::size_t(1) << 20;
  SendQueue::Limits sendLimits;
  // Incoming messages longer than this are refused with an "error" message.
  std::size_t maxIncomingMessage = std::size_t(512) << 20;
  // A browser that takes nothing for this long while messages wait for it
  // is disconnected (its calls end with the connection).
  std::chrono::nanoseconds stallTime = std::chrono::seconds(60);
  // While this many calls of a connection are being carried out without an
  // answer, its next message waits for one of them, at most the wait.
  std::size_t answersInProgressLimit = 4;
  std::chrono::nanoseconds answersInProgressWait = std::chrono::milliseconds(50);
  std::size_t writePieceBytes = std::size_t(1) << 20;
  // How long an I/O thread keeps polling after its last handler before it
  // blocks (zero: block at once).
  std::chrono::microseconds ioSpinTime{200};
  std::string deviceIdiom = "phone";
  // Fixed secrets for tests; fresh random ones when empty.
  std::string sessionSecret, controlToken;
};

class WebServer {
 public:
  static constexpr const char* hostPagePath = "/__gangway/";
  static constexpr const char* bridgePath = "/__gangway/bridge";
  static constexpr const char* clientPath = "/__gangway/gangway.js";
  static constexpr const char* openUrlPath = "/__gangway/control/open-url";

  WebServer(bridge::BridgeRouter& router, WebServerSettings settings);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1:port; the reason when it cannot.
  platform::Result<std::uint16_t, std::string> listen();
  void start();
  void stop();

  // Valid after listen().
  const WebAccessGuard& guard() const;
  std::string launchAddress() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace host
