// DevServerAddress: where `--dev-url` points, checked to be a development
// server on this machine.
//
// Accepted: "http://HOST[:PORT][/PATH]" where HOST is an IPv4 address in
// 127.0.0.0/8, "[::1]" or "localhost" (any case; never looked up: it means
// 127.0.0.1, then ::1). No user information, query or fragment; http only
// (the host speaks plain HTTP to it). PATH, without its trailing slash, is
// put in front of every proxied request's path. Anything else is refused
// with a one-line reason. Immutable once parsed; any thread may read it.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace host {

struct DevServerAddress {
  std::string url;        // as given (for messages)
  std::string authority;  // what the dev server is told in Host: "localhost:5173"
  std::string origin;     // "http://localhost:5173"
  std::string basePath;   // "" or "/app"
  std::uint16_t port = 80;
  // Tried in this order.
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;

  static platform::Result<DevServerAddress, std::string> parse(std::string_view url);
};

}  // namespace host
