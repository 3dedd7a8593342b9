#include "host/WebServer.h"

#include <boost/asio/strand.hpp>
#include <chrono>
#include <functional>
#include <thread>

#include "bridge/BridgeLog.h"
#include "host/HttpSession.h"
#include "host/WebSocketConnection.h"
#include "host/WebServerState.h"

namespace host {
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

bool outOfDescriptors(const boost::system::error_code& error) {
  return error == net::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system ||
         error == net::error::no_buffer_space || error == net::error::no_memory;
}

void acceptNext(WebServer::State* state, WebOrigin* origin) {
  origin->acceptor.async_accept(net::make_strand(state->io), [state, origin](boost::system::error_code error,
                                                                             tcp::socket socket) {
    if (error == net::error::operation_aborted || !origin->acceptor.is_open()) return;
    if (outOfDescriptors(error)) {
      // The connection waits in the listen queue; accepting again at once
      // would fail again at once, as fast as the processor allows.
      if (origin->backoff.count() == 0)
        bridge::BridgeLog::print("gangway-host: out of file descriptors; new connections wait until some close");
      origin->backoff = std::min(std::chrono::milliseconds(1000), std::max(std::chrono::milliseconds(10), origin->backoff * 2));
      origin->retry.expires_after(origin->backoff);
      origin->retry.async_wait([state, origin](boost::system::error_code waited) {
        if (!waited) acceptNext(state, origin);
      });
      return;
    }
    if (!error) {
      origin->backoff = std::chrono::milliseconds(0);
      socket.set_option(tcp::no_delay(true), error);
      std::make_shared<HttpSession>(std::move(socket), state, origin)->run();
    }
    acceptNext(state, origin);
  });
}

platform::Result<std::uint16_t, std::string> bind(tcp::acceptor& acceptor, std::uint16_t port, bool preference) {
  boost::system::error_code error;
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error && preference && port != 0) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return bind(acceptor, 0, false);
  }
  if (error) return platform::fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message());
  return acceptor.local_endpoint().port();
}

// Runs the I/O context until it stops. While calls are out on the bridge's
// workers, and for ioSpinTime after the last of them, the thread keeps
// polling (yielding the processor) between handlers instead of blocking, so
// an answer handed over by a worker goes out without waking a sleeping
// thread. Otherwise (quick calls, answered on this thread, or nothing to
// do) it blocks at once: polling then would only burn the processor.
void runIo(WebServer::State* state) {
  auto& io = state->io;
  const auto spinTime = state->settings.ioSpinTime;
  auto lastAwaited = std::chrono::steady_clock::now() - spinTime;
  while (!io.stopped()) {
    if (io.poll() > 0) continue;
    if (io.stopped()) break;
    auto now = std::chrono::steady_clock::now();
    if (state->callsOnWorkers.load(std::memory_order_relaxed) > 0) lastAwaited = now;
    if (now - lastAwaited < spinTime) {
      std::this_thread::yield();
      continue;
    }
    if (io.run_one() == 0) break;
  }
}

}  // namespace

WebServer::WebServer(bridge::BridgeRouter& router, WebServerSettings settings)
    : state_(std::make_unique<State>(router, std::move(settings))) {}

WebServer::~WebServer() { stop(); }

platform::Result<std::uint16_t, std::string> WebServer::listen() {
  const auto& settings = state_->settings;
  auto port = bind(state_->device.acceptor, settings.port, settings.portIsPreference);
  if (!port) return port;
  auto applicationPort = bind(state_->application.acceptor, settings.applicationPort, true);
  if (!applicationPort) return applicationPort;
  if (settings.sessionSecret.empty())
    state_->device.guard.emplace(*port);
  else
    state_->device.guard.emplace(*port, settings.sessionSecret, settings.controlToken);
  // Never the device's secret: the application's origin has its own.
  state_->application.guard.emplace(WebAccessGuard::forApplication(
      *applicationPort, settings.applicationSecret.empty() ? WebAccessGuard::randomSecret() : settings.applicationSecret,
      state_->tickets));
  if (settings.development)
    for (WebOrigin* origin : {&state_->device, &state_->application}) origin->guard->acceptLocalhost();
  return port;
}

void WebServer::start() {
  acceptNext(state_.get(), &state_->device);
  acceptNext(state_.get(), &state_->application);
  std::size_t count = std::max<std::size_t>(1, state_->settings.ioThreads);
  for (std::size_t i = 0; i < count; ++i) state_->threads.emplace_back([state = state_.get()] { runIo(state); });
}

void WebServer::stop() {
  if (!state_) return;
  net::post(state_->io, [state = state_.get()] {
    boost::system::error_code ignored;
    for (WebOrigin* origin : {&state->device, &state->application}) {
      origin->acceptor.close(ignored);
      origin->retry.cancel();
    }
  });
  state_->io.stop();
  for (auto& thread : state_->threads)
    if (thread.joinable()) thread.join();
  state_->threads.clear();
  state_->largeMessages.join();
  state_->gate->close();
  // Nothing runs on the sessions' strands any more. The router's workers may
  // still hold their connections: each session still open is ended (its
  // calls are cancelled, a chunked read waiting for room is released) and
  // detached, so that no worker reaches it, or the I/O context through it,
  // once the state goes.
  std::vector<std::shared_ptr<WebSocketConnection>> open;
  {
    std::lock_guard lock(state_->connectionsMutex);
    for (auto& weak : state_->connections)
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    state_->connections.clear();
  }
  for (auto& connection : open) connection->detach();
}

const WebAccessGuard& WebServer::guard() const { return *state_->device.guard; }

const WebAccessGuard& WebServer::applicationGuard() const { return *state_->application.guard; }

std::string WebServer::launchAddress() const { return state_->device.guard->launchAddress(hostPagePath); }

}  // namespace host
