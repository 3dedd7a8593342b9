// StdioTransport: the bridge over standard input and output, one JSON
// message per line each way. Nothing but messages is written to standard
// output. At end of input it stops reading, waits until every call already
// received has been answered (at most drainTimeout) and calls onFinished.
//
// Output goes through a SendQueue to a writer thread of its own, so the
// bridge never writes (or blocks on a slow reader) while it holds its locks.
// Quick methods (BridgeMethod::quick) run on the reading thread, the others
// on the bridge's workers.
// Backpressure: while the queue holds its budget no further line is taken
// from standard input, and chunked reads wait; while several calls are
// being carried out without an answer, the next line waits briefly for one.
// A reader that takes nothing for stallTime while messages wait has its
// connection closed (its calls cancelled); later output is dropped.
//
// Input is split into lines by a LineReader: each is read straight into
// the block that holds it and scanned once. A long line is parsed inside
// that block, which it takes along, so that its large strings (Base64
// content) reach their plugin without a copy. An input line longer than
// maxMessageBytes is never held whole (at most the limit and one read): its
// bytes are skipped up to the next newline and it is answered with an
// "error" message. After a large message the memory it took is given back.
// Written pieces go back to their PieceBufferPool, if they came from one.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "bridge/BridgeRouter.h"
#include "host/LineReader.h"
#include "host/SendQueue.h"
#include "platform/Clock.h"

namespace host {

struct StdioSettings {
  std::size_t maxMessageBytes = std::size_t(512) << 20;
  SendQueue::Limits sendLimits;
  platform::Duration stallTime = std::chrono::seconds(60);
  // While this many calls are being carried out without an answer, the next
  // line waits for one of them, at most the wait.
  std::size_t answersInProgressLimit = 4;
  platform::Duration answersInProgressWait = std::chrono::milliseconds(50);
  // Messages at least this long have their memory given back afterwards.
  std::size_t largeMessageBytes = std::size_t(16) << 20;
};

class StdioTransport {
 public:
  StdioTransport(bridge::BridgeRouter& router, std::FILE* input, std::FILE* output, StdioSettings settings = {});
  ~StdioTransport();

  // Opens the connection (sending "ready") and starts reading and writing on
  // threads of their own.
  void start(std::function<void()> onFinished);
  // Waits until everything queued has been written, or the writer has made
  // no progress for drainTimeout; then stops the writer. Called at exit.
  void finishWriting();

  static constexpr platform::Duration drainTimeout = std::chrono::seconds(5);

  class Output;

 private:
  void readLoop();
  void handleLine(std::string_view line);
  void handleOwnedLine(LineReader::OwnedLine line);

  bridge::BridgeRouter& router_;
  std::FILE* input_;
  StdioSettings settings_;
  std::shared_ptr<Output> output_;
  std::function<void()> onFinished_;
  bridge::BridgeRouter::ConnectionId connection_ = 0;
  std::thread reader_;
};

}  // namespace host
