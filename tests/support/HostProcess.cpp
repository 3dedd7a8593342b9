/*
 * Runs the host binary as a child process with its three standard streams on pipes and talks to it
 * in lines of JSON. The constructor forks, executes the host and keeps its first message; after
 * that, requests go out through send with a fresh id, and answerTo picks the answer with that id
 * out of the incoming messages. Messages passed over on the way wait in pending_, so a later call
 * can still find them. Ending the host means closing its input and then calling wait, which the
 * destructor does if no status has been collected yet.
 */
#include "tests/support/HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "bridge/BridgeJson.h"

namespace testsupport {

std::string textOf(const bridge::BridgeObject& object, const char* key) {
  const bridge::BridgeValue* value = object.find(key);
  return value && value->asString() ? *value->asString() : std::string("<none>");
}

// Returns an empty object when there is no error, so textOf can be applied to the result directly.
bridge::BridgeObject errorOf(const bridge::BridgeObject& answer) {
  const bridge::BridgeValue* error = answer.find("error");
  return error && error->asObject() ? *error->asObject() : bridge::BridgeObject{};
}

std::string demoBundle() { return std::string(GANGWAY_SOURCE_DIR) + "/examples/demo"; }
std::string hostBinary() { return GANGWAY_HOST_BINARY; }

HostProcess::HostProcess(std::vector<std::string> arguments, std::vector<std::string> environment) {
  int in[2], out[2], err[2];
  // With O_CLOEXEC the child keeps only the copies that dup2 makes on 0, 1 and 2, which do not
  // carry the flag. Otherwise it would hold a write end of its own input and never see that input
  // end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv{hostBinary(), "--stdio"};
  // A test that names no photo library gets one of its own, never the
  // user's default one.
  if (std::find(arguments.begin(), arguments.end(), "--photo-library") == arguments.end()) {
    photoLibrary_ = std::make_unique<TempDir>();
    argv.insert(argv.end(), {"--photo-library", photoLibrary_->path() + "/photos"});
  }
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // putenv keeps the pointer it is given, hence the strdup copy.
    for (auto& entry : environment) putenv(strdup(entry.c_str()));
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers inherited from
    // the test process.
    _exit(127);
  }
  // The parent gives up the child's ends. If it kept the write end of the output pipe, reading
  // would never report end of file after the host exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  input_ = in[1];
  output_ = out[0];
  error_ = err[0];
  // Lets drainError read until nothing is left and return instead of blocking.
  fcntl(error_, F_SETFL, O_NONBLOCK);
  if (auto first = next(std::chrono::seconds(20))) ready_ = *first;
}

HostProcess::~HostProcess() {
  // Closing the input first gives the host the chance to end by itself before wait resorts to
  // killing it.
  if (!status_) {
    closeInput();
    wait(std::chrono::seconds(10));
  }
  if (output_ >= 0) close(output_);
  if (error_ >= 0) close(error_);
}

void HostProcess::send(const std::string& line) {
  std::string data = line + "\n";
  std::size_t written = 0;
  // A pipe may take only part of the data, so the rest is sent in further rounds.
  while (written < data.size()) {
    ssize_t n = ::write(input_, data.data() + written, data.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

void HostProcess::send(const bridge::BridgeObject& message) { send(bridge::toJson(message)); }

// Hands out a complete line from the buffer before reading more, and keeps an unfinished line in
// outputBuffer_ for the next call. False means either that time ran out or that the output ended.
bool HostProcess::readLine(std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto newline = outputBuffer_.find('\n');
    if (newline != std::string::npos) {
      line = outputBuffer_.substr(0, newline);
      outputBuffer_.erase(0, newline + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{output_, POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(left.count()));
    drainError();
    // On a timeout or an interrupted poll, the top of the loop decides by the deadline whether to
    // go on.
    if (ready <= 0) continue;
    char buffer[1 << 16];
    ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n <= 0) return false;
    outputBuffer_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> HostProcess::nextLine(std::chrono::milliseconds timeout) {
  std::string line;
  if (!readLine(line, timeout)) return std::nullopt;
  return line;
}

// Serves messages kept back earlier before reading new ones. Lines that are not JSON objects go to
// stray_, and the timeout applies to each line read.
std::optional<bridge::BridgeObject> HostProcess::next(std::chrono::milliseconds timeout) {
  if (!pending_.empty()) {
    auto message = std::move(pending_.front());
    pending_.pop_front();
    return message;
  }
  std::string line;
  while (readLine(line, timeout)) {
    auto parsed = bridge::parseJson(line);
    if (parsed && parsed->isObject()) return *parsed->asObject();
    stray_.push_back(line);
  }
  return std::nullopt;
}

std::optional<bridge::BridgeObject> HostProcess::nextMatching(
    const std::function<bool(const bridge::BridgeObject&)>& predicate, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Messages kept back earlier are looked at first.
  for (auto it = pending_.begin(); it != pending_.end(); ++it)
    if (predicate(*it)) {
      auto message = std::move(*it);
      pending_.erase(it);
      return message;
    }
  // next() takes from pending_ first, so the messages already rejected are moved aside; otherwise
  // the loop would get them again. With e1 pending and e2 arriving before the match, pending_ ends
  // up as e1, e2, in order of arrival.
  std::deque<bridge::BridgeObject> kept;
  kept.swap(pending_);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto message = next(left);
    if (!message) break;
    if (predicate(*message)) {
      pending_ = std::move(kept);
      return message;
    }
    skipped_.push_back(*message);
    kept.push_back(std::move(*message));
  }
  pending_ = std::move(kept);
  return std::nullopt;
}

// Both resolve and reject count as an answer, so the caller has to check which one came.
std::optional<bridge::BridgeObject> HostProcess::answerTo(const bridge::BridgeValue& id,
                                                          std::chrono::milliseconds timeout) {
  return nextMatching(
      [&](const bridge::BridgeObject& message) {
        auto* type = message.find("type");
        auto* messageId = message.find("id");
        return type && messageId && *messageId == id &&
               (*type == bridge::BridgeValue("resolve") || *type == bridge::BridgeValue("reject"));
      },
      timeout);
}

std::optional<bridge::BridgeObject> HostProcess::call(const std::string& plugin, const std::string& method,
                                                      bridge::BridgeObject options, std::chrono::milliseconds timeout) {
  // call, system and listen share this counter, so a late answer to a request that timed out
  // cannot be taken for the answer to a newer one.
  long long id = nextId_++;
  send(bridge::BridgeObject{{"type", "call"}, {"id", id}, {"plugin", plugin}, {"method", method}, {"options", std::move(options)}});
  return answerTo(bridge::BridgeValue(id), timeout);
}

std::optional<bridge::BridgeObject> HostProcess::system(const std::string& action, bridge::BridgeObject fields,
                                                       std::chrono::milliseconds timeout) {
  long long id = nextId_++;
  fields.set("type", "system");
  fields.set("id", id);
  fields.set("action", action);
  send(fields);
  return answerTo(bridge::BridgeValue(id), timeout);
}

// Returns only the answer to the request itself; events that follow are read with next or
// nextMatching.
std::optional<bridge::BridgeObject> HostProcess::listen(const std::string& plugin, const std::string& event) {
  long long id = nextId_++;
  send(bridge::BridgeObject{{"type", "listen"}, {"id", id}, {"plugin", plugin}, {"event", event}});
  return answerTo(bridge::BridgeValue(id));
}

void HostProcess::closeInput() {
  if (input_ >= 0) {
    close(input_);
    // Makes a second call do nothing; closing the old number again could hit a descriptor opened
    // since.
    input_ = -1;
  }
}

int HostProcess::wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls return the stored status.
  if (status_) return *status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // SIGKILL cannot be caught or ignored, so the waitpid without WNOHANG that follows will
      // return.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    drainError();
    // Keep reading standard output so the host never blocks on a full pipe.
    pollfd fd{output_, POLLIN, 0};
    if (poll(&fd, 1, 20) > 0) {
      char buffer[1 << 16];
      ssize_t n = ::read(output_, buffer, sizeof buffer);
      // What is read here stays in the buffer, so its lines can still be fetched after the host
      // has ended.
      if (n > 0) outputBuffer_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Collects what the host wrote to standard error just before it ended.
  drainError();
  // Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL, signal 9, gives
  // 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *status_;
}

// Relies on error_ being non-blocking: read fails once the pipe is empty, and that ends the loop
// just as end of file does.
void HostProcess::drainError() {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(error_, buffer, sizeof buffer);
    if (n <= 0) return;
    errorText_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string HostProcess::standardError() {
  drainError();
  return errorText_;
}

}  // namespace testsupport
