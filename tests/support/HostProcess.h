// HostProcess: the real gangway-host, started with --stdio and driven line by
// line, for end-to-end tests.
//
// send() writes one message; next() returns the next message from standard
// output, parsed (failing the test on a timeout); nextMatching() skips
// messages until one satisfies a predicate. closeInput() ends standard input
// and wait() returns the exit status. Standard error is collected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/BridgeValue.h"
#include "tests/support/TempDir.h"

namespace testsupport {

class HostProcess {
 public:
  // Arguments after "gangway-host"; "--stdio" is added first.
  explicit HostProcess(std::vector<std::string> arguments, std::vector<std::string> environment = {});
  ~HostProcess();

  void send(const std::string& line);
  void send(const bridge::BridgeObject& message);

  // The next line as the host wrote it (no newline), for tests of the exact
  // text; nullopt after `timeout`. Messages already read stay in next()'s queue.
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next message, or nullopt after `timeout`.
  std::optional<bridge::BridgeObject> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads until `predicate` holds, keeping the messages passed over (see skipped()).
  std::optional<bridge::BridgeObject> nextMatching(const std::function<bool(const bridge::BridgeObject&)>& predicate,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The answer ("resolve" or "reject") to call `id`.
  std::optional<bridge::BridgeObject> answerTo(const bridge::BridgeValue& id,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends a call and returns its first answer.
  std::optional<bridge::BridgeObject> call(const std::string& plugin, const std::string& method,
                                           bridge::BridgeObject options = {},
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends a system action and returns its answer (nullopt after `timeout`).
  std::optional<bridge::BridgeObject> system(const std::string& action, bridge::BridgeObject fields = {},
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::optional<bridge::BridgeObject> listen(const std::string& plugin, const std::string& event);

  const std::vector<bridge::BridgeObject>& skipped() const { return skipped_; }
  void clearSkipped() { skipped_.clear(); }
  // Raw lines that were not JSON objects (must stay empty).
  const std::vector<std::string>& strayLines() const { return stray_; }

  void closeInput();
  // Exit status (or 128+signal); waits at most `timeout`, then kills.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  std::string standardError();

  const bridge::BridgeObject& ready() const { return ready_; }
  // The host's process id (for benchmarks that read its memory use).
  pid_t pid() const { return pid_; }

 private:
  bool readLine(std::string& line, std::chrono::milliseconds timeout);
  void drainError();

  std::unique_ptr<TempDir> photoLibrary_;  // when the test names none
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1, error_ = -1;
  std::string outputBuffer_, errorText_;
  std::vector<bridge::BridgeObject> skipped_;
  std::vector<std::string> stray_;
  std::deque<bridge::BridgeObject> pending_;
  bridge::BridgeObject ready_;
  long long nextId_ = 1000000;
  std::optional<int> status_;
};

// The string under `key` of a message, "<none>" when absent or not a string.
std::string textOf(const bridge::BridgeObject& object, const char* key);
// The "error" object of a reject, empty for anything else.
bridge::BridgeObject errorOf(const bridge::BridgeObject& answer);

// Path of the demo bundle and of the built host.
std::string demoBundle();
std::string hostBinary();

}  // namespace testsupport
