// Connection: one web layer attached to the bridge, as a transport sees it.
//
// The router calls send() with one complete JSON message at a time, from any
// thread, never concurrently for one connection. A transport that cannot
// keep up may drop the connection (and tell the router with close()).
#pragma once

#include <string>

namespace bridge {

// Who is at the other end. The device (the host page, or stdio's one
// connection) stands for the person and the platform and may send "system"
// actions; an application's connection may not.
enum class ConnectionRole { device, application };

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void send(std::string message) = 0;
};

}  // namespace bridge
