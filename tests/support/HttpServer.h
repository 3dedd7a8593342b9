// HttpServer: a real HTTP/1.1 server on 127.0.0.1 for tests and benchmarks.
//
// The server binds a free port on construction and serves until stop() or
// destruction. Each connection gets one request and one reply, then closes
// ("Connection: close"). Replies are scripted per path (the target without
// its query): a fixed HttpReply, or a routine that builds one from the
// request. A path with no route answers 404 "no route".
//
// What a reply can do:
//   status, reason, header fields, body;
//   framing: Content-Length (default), chunked, or no length (the body
//     ends when the connection closes);
//   cutAfter: close the connection after that many body bytes, whatever the
//     framing announced (a body cut short);
//   stallAfter: send that many body bytes, then send nothing more and keep
//     the connection open until the server stops (a stalled server);
//   generatedLength: a body of that many bytes made on the fly from a
//     repeating pattern (large bodies without holding them in memory; see
//     patternByte());
//   HttpReply::redirect(status, location) for redirects.
//
// Every request is recorded (method, target, path, query, header fields,
// body) before its reply is sent; requests() returns them in arrival order.
//
// Threads: route() and the accessors may be called from any thread while
// the server runs; routines run on the connection's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpRequestRecord {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;  // without '?', "" when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header field named `name` (case-insensitive).
  std::optional<std::string> header(const std::string& name) const;
};

struct HttpReply {
  enum class Framing { contentLength, chunked, untilClose };

  int status = 200;
  std::string reason;  // "" picks the usual phrase for the status
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Framing framing = Framing::contentLength;
  std::size_t chunkSize = 1024;  // chunked framing only
  std::optional<std::uint64_t> generatedLength;
  std::optional<std::uint64_t> cutAfter;
  std::optional<std::uint64_t> stallAfter;

  static HttpReply text(int status, std::string body);
  static HttpReply redirect(int status, std::string location);
  HttpReply& header(std::string name, std::string value);
};

class HttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequestRecord&)>;

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `target`.
  std::string url(const std::string& target = "/") const;

  void route(const std::string& path, HttpReply reply);
  void route(const std::string& path, Handler handler);

  std::vector<HttpRequestRecord> requests() const;
  std::size_t requestCount() const;
  // Waits (real time, bounded) until at least `count` requests have arrived.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Closes the listening socket and every connection, ends stalls, joins
  // the threads. Called by the destructor.
  void stop();

  // Byte `offset` of a generated body.
  static char patternByte(std::uint64_t offset);

 private:
  void acceptLoop();
  void serve(int fd);
  bool sendReply(int fd, const HttpReply& reply, const std::string& method);
  void stallUntilStopped();

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Handler> routes_;
  std::vector<HttpRequestRecord> requests_;
  std::vector<int> openConnections_;
  std::vector<std::thread> connectionThreads_;
};

}  // namespace testsupport
