/*
 * Hands each line to a replaceable sink under one mutex, so a replaced sink is no longer running
 * once setSink returns.
 */
#include "bridge/BridgeLog.h"

#include <cstdio>
#include <mutex>

namespace bridge {
namespace {
std::mutex logMutex;
BridgeLog::Sink& currentSink() {
  static BridgeLog::Sink sink;
  return sink;
}
}  // namespace

BridgeLog::Sink BridgeLog::setSink(Sink sink) {
  std::lock_guard lock(logMutex);
  auto previous = std::move(currentSink());
  currentSink() = std::move(sink);
  return previous;
}

void BridgeLog::write(const std::string& line) {
  std::lock_guard lock(logMutex);
  if (currentSink()) {
    // logMutex is still held here, so a sink must not call print or setSink itself.
    currentSink()(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace bridge
