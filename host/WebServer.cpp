#include "host/WebServer.h"

#include <boost/asio/strand.hpp>
#include <chrono>
#include <functional>
#include <thread>

#include "host/HttpSession.h"
#include "host/WebServerState.h"

namespace host {
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

void acceptNext(WebServer::State* state) {
  state->acceptor.async_accept(net::make_strand(state->io), [state](boost::system::error_code error, tcp::socket socket) {
    if (error == net::error::operation_aborted || !state->acceptor.is_open()) return;
    if (!error) {
      socket.set_option(tcp::no_delay(true), error);
      std::make_shared<HttpSession>(std::move(socket), state)->run();
    }
    acceptNext(state);
  });
}

// Runs the I/O context until it stops. After each burst of handlers the
// thread keeps polling (yielding the processor) for ioSpinTime before it
// blocks, so an answer handed over by a worker thread goes out without
// waking a sleeping thread.
void runIo(WebServer::State* state) {
  auto& io = state->io;
  const auto spinTime = state->settings.ioSpinTime;
  auto lastWork = std::chrono::steady_clock::now();
  while (!io.stopped()) {
    if (io.poll() > 0) {
      lastWork = std::chrono::steady_clock::now();
      continue;
    }
    if (io.stopped()) break;
    if (std::chrono::steady_clock::now() - lastWork < spinTime) {
      std::this_thread::yield();
      continue;
    }
    if (io.run_one() == 0) break;
    lastWork = std::chrono::steady_clock::now();
  }
}

}  // namespace

WebServer::WebServer(bridge::BridgeRouter& router, WebServerSettings settings)
    : state_(std::make_unique<State>(router, std::move(settings))) {}

WebServer::~WebServer() { stop(); }

platform::Result<std::uint16_t, std::string> WebServer::listen() {
  boost::system::error_code error;
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), state_->settings.port);
  state_->acceptor.open(endpoint.protocol(), error);
  if (!error) state_->acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) state_->acceptor.bind(endpoint, error);
  if (!error) state_->acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error)
    return platform::fail("cannot listen on 127.0.0.1:" + std::to_string(state_->settings.port) + ": " + error.message());
  std::uint16_t port = state_->acceptor.local_endpoint().port();
  if (state_->settings.sessionSecret.empty())
    state_->guard.emplace(port);
  else
    state_->guard.emplace(port, state_->settings.sessionSecret, state_->settings.controlToken);
  return port;
}

void WebServer::start() {
  acceptNext(state_.get());
  std::size_t count = std::max<std::size_t>(1, state_->settings.ioThreads);
  for (std::size_t i = 0; i < count; ++i) state_->threads.emplace_back([state = state_.get()] { runIo(state); });
}

void WebServer::stop() {
  if (!state_) return;
  net::post(state_->io, [state = state_.get()] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
  });
  state_->io.stop();
  for (auto& thread : state_->threads)
    if (thread.joinable()) thread.join();
  state_->threads.clear();
  state_->largeMessages.join();
}

const WebAccessGuard& WebServer::guard() const { return *state_->guard; }

std::string WebServer::launchAddress() const { return state_->guard->launchAddress(hostPagePath); }

}  // namespace host
