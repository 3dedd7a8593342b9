#include "host/StdioTransport.h"

#include <memory>
#include <mutex>
#include <string>

#include "bridge/BridgeLog.h"

namespace host {
namespace {

class StdoutConnection : public bridge::Connection {
 public:
  explicit StdoutConnection(std::FILE* output) : output_(output) {}
  void send(std::string message) override {
    std::lock_guard lock(mutex_);
    message += '\n';
    std::fwrite(message.data(), 1, message.size(), output_);
    std::fflush(output_);
  }

 private:
  std::mutex mutex_;
  std::FILE* output_;
};

}  // namespace

StdioTransport::StdioTransport(bridge::BridgeRouter& router, std::FILE* input, std::FILE* output)
    : router_(router), input_(input), output_(output) {}

StdioTransport::~StdioTransport() {
  if (reader_.joinable()) reader_.join();
}

void StdioTransport::start(std::function<void()> onFinished) {
  onFinished_ = std::move(onFinished);
  connection_ = router_.open(std::make_shared<StdoutConnection>(output_));
  reader_ = std::thread([this] { readLoop(); });
}

void StdioTransport::readLoop() {
  std::string line;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  for (;;) {
    ssize_t length = getline(&buffer, &capacity, input_);
    if (length < 0) break;
    line.assign(buffer, static_cast<std::size_t>(length));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;  // blank lines carry nothing
    router_.receive(connection_, line);
  }
  std::free(buffer);
  if (!router_.waitUntilNoOpenCalls(drainTimeout))
    bridge::BridgeLog::print("gangway-host:", router_.openCallCount(), "call(s) still open at end of input; exiting");
  if (onFinished_) onFinished_();
}

}  // namespace host
