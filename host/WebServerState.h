// What the web server's sessions share: the I/O context, the router, the
// access guard, the file resolver and the settings. Internal to host/.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bridge/BridgeRouter.h"
#include "host/StaticFileResolver.h"
#include "host/WebAccessGuard.h"
#include "host/WebServer.h"

namespace host {

struct WebServer::State {
  State(bridge::BridgeRouter& r, WebServerSettings s)
      : router(r), settings(std::move(s)), resolver(settings.publicDirectory),
        launchResolver(settings.bundleDirectory.empty() ? settings.publicDirectory : settings.bundleDirectory),
        acceptor(io) {}

  bridge::BridgeRouter& router;
  WebServerSettings settings;
  StaticFileResolver resolver;
  StaticFileResolver launchResolver;
  std::optional<WebAccessGuard> guard;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor;
  std::vector<std::thread> threads;
  // Large incoming messages are handed to the router here, so that reading
  // one never holds up the I/O thread that serves every other connection.
  boost::asio::thread_pool largeMessages{1};
};

}  // namespace host
