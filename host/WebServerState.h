// What the web server's sessions share: the I/O context, the router, the
// access guard, the file resolver and the settings. Internal to host/.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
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
};

}  // namespace host
