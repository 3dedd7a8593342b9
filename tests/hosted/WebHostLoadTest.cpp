// The real gangway-host in web mode under load: 8 WebSocket connections each
// send 1,000 mixed calls without waiting (App.getInfo; Filesystem stat,
// readFile, writeFile of small files, readdir; listen and unlisten), then
// read. Every call must be answered exactly once, with its own right answer,
// and the host's resident memory must come back near where it was once the
// connections are gone. The figures are printed (baseline, peak, after).
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeJson.h"
#include "tests/support/TempDir.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using bridge::BridgeObject;
using bridge::BridgeValue;
using namespace std::chrono_literals;

// With these figures a run makes 8,000 planned calls over 80 seed files. The number of connections
// and of seed files both stay at ten or below, so each index in a seed's text is a single digit.
constexpr int connections = 8;
constexpr int callsPerConnection = 1000;
constexpr int seedFiles = 10;

// gangway-host --port 0 in web mode; its first line of output is the address.
class WebHost {
 public:
  // Starts the host as a child with its standard output on a pipe, then blocks until the first
  // newline or the end of the output. If no address can be found in that line, port_ keeps its 0,
  // which the test checks before it goes on.
  WebHost(const std::string& dataDir, const std::string& bundle) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // The child's standard output becomes the write end of the pipe. Both original descriptors
      // can then be closed, which leaves the host just the copy at descriptor 1.
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const std::string photos = dataDir + ".photos";  // never the user's own library
      execl(GANGWAY_HOST_BINARY, GANGWAY_HOST_BINARY, "--port", "0", "--data-dir", dataDir.c_str(), "--photo-library",
            photos.c_str(), bundle.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit ends the child without running the exit handlers or
      // flushing the stdio buffers it inherited from the test process. The parent then reads an
      // end of file and an empty line.
      _exit(127);
    }
    // The parent has to give up its own write end, or the read loop below would never see an end
    // of file when the child ends without printing a newline.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // http://127.0.0.1:PORT/__gangway/?token=SECRET
    auto colon = line.find(':', line.find("127.0.0.1"));
    auto token = line.find("token=");
    // The search for the port's colon starts at the IP address, which passes over the colon of
    // "http:". Without the address the inner find gives npos, and so does the outer one, so this
    // test covers both cases.
    if (colon == std::string::npos || token == std::string::npos) {
      ADD_FAILURE() << "the host printed no address: " << line;
      return;
    }
    // stoi stops at the first character that is not a digit: from "40123/__gangway/?token=abc" it
    // takes 40123.
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
    // Six is the length of "token=", so the secret is the whole rest of the line.
    secret_ = line.substr(token + 6);
  }
  ~WebHost() {
    // A failed fork leaves -1 here, and kill(-1, ...) would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits until the host has really exited and reaps it, so whatever is destroyed after this
    // object no longer has a running host using it.
    waitpid(pid_, &status, 0);
  }
  std::uint16_t port() const { return port_; }
  const std::string& secret() const { return secret_; }
  // Resident memory from /proc, in KiB.
  long residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    long value = 0;
    // Each pass takes the first word of a line and, if it is another key, drops the rest of that
    // line. A line "VmRSS:  5120 kB" gives 5120; -1 means the file could not be opened or has no
    // such line.
    while (status >> key) {
      if (key == "VmRSS:") {
        status >> value;
        return value;
      }
      status.ignore(1 << 12, '\n');
    }
    return -1;
  }
  // VmHWM is the kernel's high-water mark for resident memory. It does not fall when memory is
  // given back, so it can be read after the load is over, and it also covers start-up and the
  // seeding.
  long peakKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
      if (key == "VmHWM:") {
        status >> value;
        return value;
      }
      status.ignore(1 << 12, '\n');
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string secret_;
};

// One bridge connection driven by blocking calls. The test gives each thread a Client of its own,
// so nothing in here is locked.
class Client {
 public:
  Client(const WebHost& host) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect(net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), host.port()));
    std::string origin = "http://127.0.0.1:" + std::to_string(host.port());
    std::string cookie = "gangway_session=" + host.secret();
    // The decorator is applied while the handshake request is being built, so it must be set
    // before handshake(). It holds copies of both strings, and the cookie carries the secret that
    // the host printed.
    ws_.set_option(websocket::stream_base::decorator([origin, cookie](websocket::request_type& request) {
      request.set(beast::http::field::origin, origin);
      request.set(beast::http::field::cookie, cookie);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(host.port()), "/__gangway/bridge");
    // A call that is never answered ends the wait with an error instead of
    // holding the test until ctest's own limit.
    timeval limit{30, 0};
    ::setsockopt(beast::get_lowest_layer(ws_).native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  // Returns once the message is written and does not look for an answer, which is what lets a
  // thread queue up all its calls first.
  void send(const BridgeObject& message) { ws_.write(net::buffer(bridge::toJson(message))); }
  // Blocks for one whole message. Text that does not parse to an object becomes a message of type
  // "unreadable", so callers get something to report instead of a null.
  BridgeObject next() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    auto parsed = bridge::parseJson(beast::buffers_to_string(buffer.data()));
    return parsed && parsed->isObject() ? *parsed->asObject() : BridgeObject{{"type", "unreadable"}};
  }
  // The next answer (resolve or reject), skipping anything else.
  BridgeObject nextAnswer() {
    for (;;) {
      BridgeObject message = next();
      std::string type = *message.find("type")->asString();
      // "error" and "unreadable" end the search too. If they were skipped like events, a complaint
      // from the host would be lost and the caller would go on waiting.
      if (type == "resolve" || type == "reject" || type == "error" || type == "unreadable") return message;
    }
  }
  // Takes the next answer as its own without comparing ids, so it is right only while no other
  // call is outstanding on this connection. The setup phase keeps to that.
  BridgeObject call(int id, const std::string& plugin, const std::string& method, BridgeObject options) {
    send(BridgeObject{{"type", "call"}, {"id", id}, {"plugin", plugin}, {"method", method}, {"options", std::move(options)}});
    return nextAnswer();
  }
  void close() { ws_.close(websocket::close_code::normal); }

 private:
  // Must be declared before ws_, which is built on it and has to be destroyed first.
  net::io_context io_;
  websocket::stream<net::ip::tcp::socket> ws_;
};

std::string text(const BridgeObject& object, const char* key) {
  auto* value = object.find(key);
  return value && value->asString() ? *value->asString() : "<none>";
}
// The reference points into the given answer, or to a shared empty object when there is no data
// object, so the answer must outlive it.
const BridgeObject& dataOf(const BridgeObject& answer) {
  static const BridgeObject none;
  auto* data = answer.find("data");
  return data && data->asObject() ? *data->asObject() : none;
}

std::string folderOf(int connection) { return "load" + std::to_string(connection); }
// Connection 3, file 7 holds "seed 3/7". As the text names both numbers, an answer that belongs to
// another connection or file is noticed.
std::string seedContent(int connection, int file) {
  return "seed " + std::to_string(connection) + "/" + std::to_string(file);
}

// The call number `i` of connection `c` sends, and how to judge its answer.
struct Planned {
  BridgeObject message;
  std::function<std::string(const BridgeObject&)> judge;  // "" when right
};

// The call number is also the message id. i % 7 picks the kind and i % 10 the seed file: call 23
// is a readFile (23 % 7 = 2) of f3.txt (23 % 10 = 3). The judges capture by value because they run
// long after this function has returned.
Planned plan(int c, int i) {
  const std::string folder = folderOf(c);
  const int file = i % seedFiles;
  auto call = [&](const char* plugin, const char* method, BridgeObject options) {
    return BridgeObject{{"type", "call"}, {"id", i}, {"plugin", plugin}, {"method", method}, {"options", std::move(options)}};
  };
  auto resolved = [](const BridgeObject& answer) { return text(answer, "type") == "resolve"; };
  switch (i % 7) {
    case 0:
      return {call("App", "getInfo", {}), [=](const BridgeObject& a) {
                return resolved(a) && text(dataOf(a), "id") == "dev.gangway.demo" ? "" : "getInfo: " + bridge::toJson(a);
              }};
    case 1:
      return {call("Filesystem", "stat",
                   {{"path", folder + "/f" + std::to_string(file) + ".txt"}, {"directory", "DOCUMENTS"}}),
              [=](const BridgeObject& a) {
                // The expected size is computed from the same text that was seeded: "seed 3/7" is
                // 8 bytes.
                auto* size = dataOf(a).find("size");
                return resolved(a) && text(dataOf(a), "type") == "file" && size &&
                               *size == BridgeValue(static_cast<int>(seedContent(c, file).size()))
                           ? ""
                           : "stat: " + bridge::toJson(a);
              }};
    case 2:
      return {call("Filesystem", "readFile",
                   {{"path", folder + "/f" + std::to_string(file) + ".txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"}}),
              [=](const BridgeObject& a) {
                return resolved(a) && text(dataOf(a), "data") == seedContent(c, file) ? "" : "readFile: " + bridge::toJson(a);
              }};
    // Every write goes to a file of its own under out/, such as out/w3.txt for call 3. Seed files
    // are never written during the load, so the expected stat and readFile answers hold in
    // whatever order the calls run.
    case 3: {
      std::string name = "w" + std::to_string(i) + ".txt";
      return {call("Filesystem", "writeFile",
                   {{"path", folder + "/out/" + name}, {"directory", "DOCUMENTS"}, {"data", "written " + std::to_string(i)},
                    {"encoding", "utf8"}, {"recursive", true}}),
              [=](const BridgeObject& a) {
                // Only the end of the URI is compared, as the part before it depends on the host's
                // data folder.
                std::string uri = text(dataOf(a), "uri");
                return resolved(a) && uri.ends_with("/" + folder + "/out/" + name) ? "" : "writeFile: " + bridge::toJson(a);
              }};
    }
    case 4:
      return {call("Filesystem", "readdir", {{"path", folder}, {"directory", "DOCUMENTS"}}), [=](const BridgeObject& a) {
                auto* files = dataOf(a).find("files");
                if (!resolved(a) || !files || !files->asArray()) return "readdir: " + bridge::toJson(a);
                // Counts just the names that start with "f", which are f0.txt to f9.txt. The out
                // folder may or may not exist yet when this call runs, so it must not affect the
                // result.
                int seeds = 0;
                for (auto& entry : *files->asArray())
                  if (entry.asObject() && text(*entry.asObject(), "name").starts_with("f")) ++seeds;
                return seeds == seedFiles ? std::string() : "readdir: " + bridge::toJson(a);
              }};
    // Listen and unlisten have to resolve and nothing more. With 1,000 calls there are 143 listens
    // and 142 unlistens, and their order of execution is not relied on.
    case 5:
      return {BridgeObject{{"type", "listen"}, {"id", i}, {"plugin", "App"}, {"event", "appStateChange"}},
              [=](const BridgeObject& a) { return resolved(a) ? "" : "listen: " + bridge::toJson(a); }};
    default:
      return {BridgeObject{{"type", "unlisten"}, {"id", i}, {"plugin", "App"}, {"event", "appStateChange"}},
              [=](const BridgeObject& a) { return resolved(a) ? "" : "unlisten: " + bridge::toJson(a); }};
  }
}

TEST(WebHostLoad, EightConnectionsOfAThousandMixedCallsEachAreAnsweredExactlyOnce) {
  // Declared before the host, so it is destroyed after it: the folder is removed only once the
  // host process has ended.
  testsupport::TempDir dir;
  WebHost host(dir / "data", std::string(GANGWAY_SOURCE_DIR) + "/examples/demo");
  ASSERT_NE(host.port(), 0);

  // The files each connection reads, written through the host, one call at a time.
  {
    Client setup(host);
    (void)setup.next();  // ready
    int id = 0;
    for (int c = 0; c < connections; ++c)
      for (int f = 0; f < seedFiles; ++f) {
        auto answer = setup.call(++id, "Filesystem", "writeFile",
                                 {{"path", folderOf(c) + "/f" + std::to_string(f) + ".txt"}, {"directory", "DOCUMENTS"},
                                  {"data", seedContent(c, f)}, {"encoding", "utf8"}, {"recursive", true}});
        ASSERT_EQ(text(answer, "type"), "resolve") << bridge::toJson(answer);
      }
    setup.close();
  }
  // Taken after the seeding, so that what the host needed for start-up and the first 80 writes
  // counts as its normal size.
  const long baseline = host.residentKiB();

  // One list per connection, created before the threads start. Each thread touches only its own
  // list, so no lock is needed, and the main thread reads them after the joins.
  std::vector<std::vector<std::string>> faults(connections);
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c)
    threads.emplace_back([&, c] {
      Client client(host);
      if (text(client.next(), "type") != "ready") faults[c].push_back("no ready message");
      // Stored in order of call number, so an answer's id is directly the index of its judge.
      std::vector<Planned> calls;
      for (int i = 0; i < callsPerConnection; ++i) calls.push_back(plan(c, i));
      for (auto& call : calls) client.send(call.message);
      // Calls run side by side on the workers, so answers come in any
      // order. Once every call has its answer, a last call marks the end:
      // a second answer to an earlier call would arrive before its answer.
      std::map<int, int> answers;
      bool endSent = false;
      for (;;) {
        // More than 20 faults end this connection's work early, which keeps a badly failing run
        // short.
        if (faults[c].size() > 20) return;
        // The size counts distinct ids, so a call answered twice cannot make up for one that is
        // still open.
        if (!endSent && answers.size() == static_cast<std::size_t>(callsPerConnection)) {
          client.send(BridgeObject{{"type", "call"}, {"id", "end"}, {"plugin", "App"}, {"method", "getState"}});
          endSent = true;
        }
        BridgeObject answer;
        try {
          answer = client.nextAnswer();
        } catch (const std::exception& error) {
          faults[c].push_back(std::string("waiting for answers: ") + error.what());
          break;
        }
        const BridgeValue* id = answer.find("id");
        if (id && id->asString() && *id->asString() == "end") break;
        // Also the bounds check for the index into calls below. Messages without an integer id,
        // such as an unreadable one, are recorded here.
        if (!id || !id->asInt() || *id->asInt() < 0 || *id->asInt() >= callsPerConnection) {
          faults[c].push_back("an answer to no call: " + bridge::toJson(answer));
          if (faults[c].size() > 20) return;
          continue;
        }
        int i = static_cast<int>(*id->asInt());
        // A new map entry starts at 0, so the first answer makes it 1 and a second one makes it 2,
        // which is the fault.
        if (++answers[i] > 1) faults[c].push_back("call " + std::to_string(i) + " answered twice");
        if (auto fault = calls[static_cast<std::size_t>(i)].judge(answer); !fault.empty())
          faults[c].push_back("call " + std::to_string(i) + ": " + fault);
      }
      // Matters after a failed read, where the loop above ended early: each call still open is
      // named.
      for (int i = 0; i < callsPerConnection; ++i)
        if (!answers.count(i)) faults[c].push_back("call " + std::to_string(i) + " never answered");
      client.close();
    });
  for (auto& thread : threads) thread.join();
  const long peak = host.peakKiB();

  for (int c = 0; c < connections; ++c) {
    EXPECT_TRUE(faults[c].empty()) << "connection " << c << ": " << faults[c].size() << " faults, first: " << faults[c].front();
  }

  // Memory comes back once the connections are gone (polled, bounded: the
  // host frees a connection's state on its own I/O thread).
  long after = host.residentKiB();
  // At most 100 rounds of 20 ms, so about two seconds, and fewer as soon as memory is down to
  // twice the baseline.
  for (int i = 0; i < 100 && after > baseline * 2; ++i) {
    std::this_thread::sleep_for(20ms);
    after = host.residentKiB();
  }
  std::printf("load: %d connections x %d calls answered; host VmRSS baseline %ld KiB, peak (VmHWM) %ld KiB, after %ld KiB\n",
              connections, callsPerConnection, baseline, peak, after);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The host of a sanitizer build keeps freed memory in quarantine and
  // shadow pages: its resident size says nothing about the host's own use.
  GTEST_SKIP() << "memory is judged in the release build only";
#endif
  // The fixed 16 MiB keeps a small baseline from making the limit too tight: 10,000 KiB allows
  // 20,000 + 16,384 = 36,384 KiB.
  EXPECT_LE(after, baseline * 2 + 16 * 1024) << "baseline " << baseline << " KiB, peak " << peak << " KiB";
}

}  // namespace
