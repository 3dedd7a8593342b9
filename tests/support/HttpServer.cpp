/*
 * Runs a small scripted HTTP server on plain blocking sockets. One accept thread hands each
 * connection to a thread of its own, which parses a single request, records it, looks up a handler
 * by path, and writes the reply. The routes, the recorded requests and the lists of open
 * connections and threads share one mutex; the condition variable wakes both callers waiting for
 * requests and replies that are stalling. Shutdown sets a flag, then shuts the sockets down so
 * that threads blocked in them return and can be joined.
 */
#include "tests/support/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {
namespace {

// The cast matters: std::tolower is undefined for negative values, which a plain char can hold for
// bytes above 127.
std::string lowerCase(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Loops because send() may take only part of the data. MSG_NOSIGNAL turns a peer that has already
// closed into an error return; otherwise SIGPIPE could end the test process.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads into `buffer` until it holds `needed` bytes; false on end or error.
bool readAtLeast(int fd, std::string& buffer, std::size_t needed) {
  char chunk[16384];
  // `needed` counts from the start of the buffer, so bytes left over from an earlier read count
  // too. The buffer may end up longer than asked.
  while (buffer.size() < needed) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// Searches from `from` again after every read, because the marker may be split between two reads.
// On success `at` is the marker's position, and the buffer may already hold bytes that follow it.
bool readUntil(int fd, std::string& buffer, const std::string& marker, std::size_t from, std::size_t& at) {
  char chunk[16384];
  for (;;) {
    at = buffer.find(marker, from);
    if (at != std::string::npos) return true;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Reads one request; false when the peer sent none or a malformed one.
bool readRequest(int fd, HttpRequestRecord& request) {
  std::string buffer;
  std::size_t end = 0;
  if (!readUntil(fd, buffer, "\r\n\r\n", 0, end)) return false;
  std::string head = buffer.substr(0, end);
  // The read that found the blank line may have brought part of the body with it; those bytes
  // start `rest`.
  std::string rest = buffer.substr(end + 4);

  std::size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  // "GET /a?x=1 HTTP/1.1" gives method "GET", target "/a?x=1", path "/a" and query "x=1". With no
  // space at all, firstSpace + 1 wraps to 0 and the second search fails as well, so the check
  // below covers both.
  auto firstSpace = requestLine.find(' ');
  auto secondSpace = requestLine.find(' ', firstSpace + 1);
  if (firstSpace == std::string::npos || secondSpace == std::string::npos) return false;
  request.method = requestLine.substr(0, firstSpace);
  request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  request.query = question == std::string::npos ? "" : request.target.substr(question + 1);

  // A head without any line break is a request line alone, so the loop over header fields is
  // skipped.
  std::size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (position < head.size()) {
    std::size_t next = head.find("\r\n", position);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(position, next - position);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      // For a blank value find_first_not_of gives npos and everything is erased; the next line
      // then computes npos + 1, which is 0, and erases nothing more.
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    position = next + 2;
  }

  if (auto length = request.header("Content-Length")) {
    std::size_t size = std::stoull(*length);
    if (!readAtLeast(fd, rest, size)) return false;
    request.body = rest.substr(0, size);
  } else if (auto encoding = request.header("Transfer-Encoding"); encoding && lowerCase(*encoding) == "chunked") {
    // `cursor` marks the start of the next size line in `rest`. For "5\r\nhello\r\n0\r\n\r\n" the
    // size is 5 and the data starts at 3; 10 bytes must be present, counting the line break after
    // the data, and the cursor moves to 10, where size 0 ends the body.
    std::size_t cursor = 0;
    for (;;) {
      std::size_t lineAt = 0;
      if (!readUntil(fd, rest, "\r\n", cursor, lineAt)) return false;
      std::size_t size = std::stoull(rest.substr(cursor, lineAt - cursor), nullptr, 16);
      cursor = lineAt + 2;
      if (size == 0) break;
      if (!readAtLeast(fd, rest, cursor + size + 2)) return false;
      request.body += rest.substr(cursor, size);
      cursor += size + 2;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> HttpRequestRecord::header(const std::string& name) const {
  std::string wanted = lowerCase(name);
  for (const auto& [key, value] : headers)
    if (lowerCase(key) == wanted) return value;
  return std::nullopt;
}

HttpReply HttpReply::text(int status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers.emplace_back("Content-Type", "text/plain");
  return reply;
}

HttpReply HttpReply::redirect(int status, std::string location) {
  HttpReply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// Appends without replacing, so a repeated name is sent twice. Returns the reply itself so that
// calls can be chained.
HttpReply& HttpReply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Depends on the offset alone, so a test can check any part of a body without the rest. Offset 0
// gives 'a', 1 gives 'h', and 251 gives 'q' (1757 + 1 = 1758, which leaves 16 modulo 26).
char HttpServer::patternByte(std::uint64_t offset) {
  return static_cast<char>('a' + (offset * 7 + offset / 251) % 26);
}

HttpServer::HttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it chose.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0)
    throw std::runtime_error(std::string("bind/listen failed: ") + std::strerror(errno));
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, once the listener and port are set.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

void HttpServer::route(const std::string& path, HttpReply reply) {
  route(path, Handler([reply = std::move(reply)](const HttpRequestRecord&) { return reply; }));
}

void HttpServer::route(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier handler for the path; requests already looked up keep the old one.
  routes_[path] = std::move(handler);
}

std::vector<HttpRequestRecord> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool HttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts all requests since the server started, not since this call, so it returns at once if
  // enough have arrived. False means the timeout passed first.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void HttpServer::stop() {
  // Only the first call does the work. A handler must not call this, since its own thread would be
  // among those joined.
  if (stopping_.exchange(true)) return;
  ::shutdown(listener_, SHUT_RDWR);
  // Joined before the listener is closed, so the loop never polls a closed descriptor, and before
  // the thread list is taken, so no connection is added afterwards.
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listener_);
  std::vector<std::thread> threads;
  {
    // Taking the lock after setting the flag also means a stalling reply has either seen the flag
    // or is already waiting when notify_all() comes.
    std::lock_guard lock(mutex_);
    for (int fd : openConnections_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(connectionThreads_);
  }
  changed_.notify_all();
  // Joined without the lock, because each serve() needs it to remove its descriptor before it
  // ends.
  for (auto& thread : threads) thread.join();
}

void HttpServer::acceptLoop() {
  while (!stopping_.load()) {
    pollfd watch{listener_, POLLIN, 0};
    // The 100 ms limit makes the loop look at the stop flag regularly even when nobody connects.
    if (::poll(&watch, 1, 100) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_.load()) {
      ::close(fd);
      break;
    }
    openConnections_.push_back(fd);
    connectionThreads_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpServer::serve(int fd) {
  HttpRequestRecord request;
  if (readRequest(fd, request)) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      auto found = routes_.find(request.path);
      // Copied so that the handler runs without the lock; it may take its time, or call route()
      // and requests() itself.
      if (found != routes_.end()) handler = found->second;
    }
    changed_.notify_all();
    HttpReply reply = handler ? handler(request) : HttpReply::text(404, "no route");
    sendReply(fd, reply, request.method);
  }
  {
    std::lock_guard lock(mutex_);
    // Removed before the close: the kernel may reuse the number at once, and stop() must not shut
    // down an unrelated descriptor.
    std::erase(openConnections_, fd);
  }
  ::close(fd);
}

void HttpServer::stallUntilStopped() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_.load(); });
}

bool HttpServer::sendReply(int fd, const HttpReply& reply, const std::string& method) {
  // The full length is announced even when the body will be cut or stalled, which is how the
  // client can tell that bytes are missing.
  const std::uint64_t length = reply.generatedLength ? *reply.generatedLength : reply.body.size();
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     (reply.reason.empty() ? reasonPhrase(reply.status) : reply.reason) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  switch (reply.framing) {
    case HttpReply::Framing::contentLength:
      head += "Content-Length: " + std::to_string(length) + "\r\n";
      break;
    case HttpReply::Framing::chunked:
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case HttpReply::Framing::untilClose:
      break;
  }
  head += "Connection: close\r\n\r\n";
  if (!sendAll(fd, head.data(), head.size())) return false;
  if (method == "HEAD") return true;

  std::uint64_t limit = length;
  // With a length of 100, cutAfter 40 gives a limit of 40 and an incomplete reply; cutAfter 200
  // leaves the limit at 100 and changes nothing.
  if (reply.cutAfter) limit = std::min(limit, *reply.cutAfter);
  if (reply.stallAfter) limit = std::min(limit, *reply.stallAfter);
  const bool complete = limit == length;

  std::string block;
  // The pointer returned for a generated body points into `block` and holds only until the next
  // call.
  auto piece = [&](std::uint64_t offset, std::size_t size) -> const char* {
    if (!reply.generatedLength) return reply.body.data() + offset;
    block.resize(size);
    for (std::size_t i = 0; i < size; ++i) block[i] = patternByte(offset + i);
    return block.data();
  };
  // A chunk size of 0 is raised to 1, since an empty chunk would mark the end of the body and the
  // offset would never advance.
  const std::size_t step = reply.framing == HttpReply::Framing::chunked ? std::max<std::size_t>(reply.chunkSize, 1)
                                                                        : std::size_t{256 * 1024};
  // A generated body repeats every 26 * 251 bytes; a block that is a whole
  // number of periods is computed once and sent again and again.
  const std::size_t period = 26 * 251;
  std::string cached;
  for (std::uint64_t offset = 0; offset < limit && !stopping_.load();) {
    std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(step, limit - offset));
    const char* data;
    if (reply.generatedLength && reply.framing != HttpReply::Framing::chunked && offset % period == 0 &&
        size == step) {
      if (cached.empty()) {
        // 262144 / 6526 is 40, so the cached block has 261040 bytes. Sending whole periods keeps
        // the offset a multiple of the period, so the block fits again until less than a full step
        // remains; piece() makes the tail.
        std::size_t whole = (step / period) * period;
        cached.resize(whole);
        for (std::size_t i = 0; i < whole; ++i) cached[i] = patternByte(i);
      }
      size = cached.size();
      data = cached.data();
    } else {
      data = piece(offset, size);
    }
    if (reply.framing == HttpReply::Framing::chunked) {
      char sizeLine[32];
      int n = std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", size);
      if (!sendAll(fd, sizeLine, static_cast<std::size_t>(n))) return false;
    }
    if (!sendAll(fd, data, size)) return false;
    if (reply.framing == HttpReply::Framing::chunked && !sendAll(fd, "\r\n", 2)) return false;
    offset += size;
  }
  if (reply.stallAfter && !complete) {
    stallUntilStopped();
    return false;
  }
  if (!complete) return false;  // cut short: close now
  if (reply.framing == HttpReply::Framing::chunked) return sendAll(fd, "0\r\n\r\n", 5);
  return true;
}

}  // namespace testsupport
