// StdioTransport: the bridge over standard input and output, one JSON
// message per line each way. Nothing but messages is written to standard
// output. At end of input it stops reading, waits until every call already
// received has been answered (at most drainTimeout) and calls onFinished.
#pragma once

#include <cstdio>
#include <functional>
#include <thread>

#include "bridge/BridgeRouter.h"
#include "platform/Clock.h"

namespace host {

class StdioTransport {
 public:
  StdioTransport(bridge::BridgeRouter& router, std::FILE* input, std::FILE* output);
  ~StdioTransport();

  // Opens the connection (sending "ready") and starts reading on a thread.
  void start(std::function<void()> onFinished);

  static constexpr platform::Duration drainTimeout = std::chrono::seconds(5);

 private:
  void readLoop();

  bridge::BridgeRouter& router_;
  std::FILE* input_;
  std::FILE* output_;
  std::function<void()> onFinished_;
  bridge::BridgeRouter::ConnectionId connection_ = 0;
  std::thread reader_;
};

}  // namespace host
