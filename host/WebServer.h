// WebServer: gangway-host's web transport. HTTP and WebSocket on loopback
// (127.0.0.1 only), many connections at once on asynchronous I/O threads.
//
// It serves two origins, each on a port of its own, so that the browser's
// same-origin rule keeps the web application away from the device:
//  - the host page's (the device; its address is the one printed): the host
//    page at /__gangway/, its scripts, the client library and the testing
//    entry (/__gangway/testing.js), the launch screen's images, the frame
//    ticket (POST /__gangway/frame), the command line's control requests
//    (POST /__gangway/control/open-url with the control token) and a bridge
//    whose connections are the device's;
//  - the application's: the bundle's public/ folder, or with --dev-url a
//    development server proxied (HTML pages get the client library
//    injected either way), the client library and a bridge whose
//    connections are the application's, which may not send system actions.
// One bridge::Connection per WebSocket at /__gangway/bridge. Every request
// passes its origin's WebAccessGuard before any handler runs; every
// response carries Cross-Origin-Resource-Policy: same-origin, and only the
// host page's origin may frame the application's.
//
// listen() binds both (on the caller's thread); start() begins accepting and
// runs the I/O threads; stop() closes everything and joins them, then ends
// every WebSocket session still open and waits until no bridge worker is
// inside one (a chunked read waiting for room is released), so that the
// server may be destroyed while the router lives on. Outgoing
// messages wait in a bounded SendQueue per connection and go out in pieces,
// so one large answer never holds an I/O thread while other connections
// wait; the frames of one turn of a connection (the answers to the calls
// read in one go) are written with one system call (GatheringStream). Out of file descriptors, a listener waits (10 ms, doubling up to
// 1 s) before it accepts again instead of spinning.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bridge/BridgeRouter.h"
#include "host/DevServerAddress.h"
#include "host/SendQueue.h"
#include "host/WebAccessGuard.h"
#include "platform/Result.h"

namespace host {

struct WebServerSettings {
  std::string publicDirectory;
  // The bundle folder: the launch screen's images are served from it.
  std::string bundleDirectory;
  // The host page's port (0: chosen by the system) and the application's.
  // A port marked as a preference (--dev's kept ones) gives way to one the
  // system chooses when it is taken.
  std::uint16_t port = 0;
  bool portIsPreference = false;
  std::uint16_t applicationPort = 0;
  // --dev: localhost:PORT is accepted beside 127.0.0.1:PORT, the host page
  // reloads itself when its connection comes back, and a refusal says
  // which address to open.
  bool development = false;
  // --dev-url: the application's origin passes its pages (and its
  // WebSocket upgrades but the bridge's) on to this development server
  // instead of serving public/.
  std::optional<DevServerAddress> devServer;
  // One I/O thread gives the shortest round trips (a second one only adds
  // hand-offs); the plugins run on the bridge's workers (quick methods on
  // the I/O thread, answered in the same turn), large incoming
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
  // While calls are out on the bridge's workers, and this long after the
  // last of them, an I/O thread keeps polling for their answers instead of
  // blocking (zero: block at once). Quick calls (answered on the I/O thread)
  // need no polling.
  std::chrono::microseconds ioSpinTime{200};
  std::string deviceIdiom = "phone";
  // Fixed (tests) or kept (--dev) secrets; fresh random ones when empty.
  std::string sessionSecret, controlToken, applicationSecret;
};

class WebServer {
 public:
  static constexpr const char* hostPagePath = "/__gangway/";
  static constexpr const char* bridgePath = "/__gangway/bridge";
  static constexpr const char* clientPath = "/__gangway/gangway.js";
  static constexpr const char* framePath = "/__gangway/frame";
  static constexpr const char* openUrlPath = "/__gangway/control/open-url";

  WebServer(bridge::BridgeRouter& router, WebServerSettings settings);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1:port (the host page's) and a free port for the
  // application; the host page's port, or the reason when it cannot.
  platform::Result<std::uint16_t, std::string> listen();
  void start();
  void stop();

  // Valid after listen(). guard() is the host page's origin's.
  const WebAccessGuard& guard() const;
  const WebAccessGuard& applicationGuard() const;
  std::string launchAddress() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace host
