/*
 * Forwards one client request to the development server over a connection of its own and brings
 * the answer back. Each step is an asynchronous operation whose handler starts the next: connect,
 * write the request, read the answer's header. From there the answer takes one of four ways:
 * headers alone, an HTML page held whole to receive the script tag, a body relayed piece by piece,
 * or a WebSocket tunnel. Failures before anything has gone to the client become a 502 page through
 * unreachable(); later ones can only end the connection. Every way closes with finish(), which
 * reports back once.
 */
#include "host/DevServerExchange.h"

#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "host/ClientInjection.h"
#include "host/WebAccessGuard.h"

namespace host {
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

constexpr auto connectTimeout = std::chrono::seconds(5);
constexpr auto headerTimeout = std::chrono::seconds(60);  // a first build may take a while
// Applies to each single read or write, so a long download may take any time as long as its pieces
// keep coming.
constexpr auto pieceTimeout = std::chrono::seconds(120);
constexpr std::size_t pieceBytes = 64 * 1024;
// Not boost::none: this Beast compares a length with an empty limit as larger.
constexpr std::uint64_t noLimit = std::numeric_limits<std::uint64_t>::max();

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

// The header names a Connection header lists, which are hop-by-hop too.
std::vector<std::string> connectionTokens(const http::fields& fields) {
  std::vector<std::string> tokens;
  // http::fields keeps fields of the same name next to each other, so walking on from the first
  // match until the name changes visits them all.
  for (auto it = fields.find(http::field::connection); it != fields.end() && it->name() == http::field::connection; ++it)
    for (auto token : http::token_list(it->value())) tokens.emplace_back(view(token));
  return tokens;
}

// Headers that belong to one connection, not to the message.
bool isHopByHop(std::string_view name, const std::vector<std::string>& listed) {
  static constexpr std::string_view fixed[] = {"Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authenticate",
                                               "Proxy-Authorization", "TE", "Trailer", "Transfer-Encoding", "Upgrade"};
  for (std::string_view hop : fixed)
    if (equalsIgnoringCase(name, hop)) return true;
  // With "Connection: close, X-Trace" the list holds close and X-Trace, and an X-Trace header is
  // then dropped as well.
  for (const std::string& token : listed)
    if (equalsIgnoringCase(name, token)) return true;
  return false;
}

// A Set-Cookie that would replace one of the host's own cookies (cookies
// do not tell ports apart).
bool setsAHostCookie(std::string_view value) {
  std::size_t equals = value.find('=');
  // Without an equals sign the count is npos and the whole value is taken as the name. The blanks
  // around a name are trimmed because browsers ignore them when they store the cookie.
  std::string_view name = value.substr(0, equals);
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return name == WebAccessGuard::cookieName || name == WebAccessGuard::applicationCookieName;
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// One request and its answer. The object lives through the shared pointers its pending handlers
// hold, so each handler has to capture self; once no operation is pending, the exchange is
// destroyed.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  using Request = DevServerExchange::Request;

  // The upstream stream takes the client's executor, so the handlers of both run through the same
  // one. State such as finished_ and endedDirections_ has no lock and relies on that executor
  // running one handler at a time. The two flags are read from the member request_, since the
  // parameter has been moved from by then.
  Exchange(const DevServerAddress& server, beast::tcp_stream& client, beast::flat_buffer& clientBuffer, Request request,
           DevServerExchange::Decorate decorate, DevServerExchange::Done done)
      : server_(server), client_(client), clientBuffer_(clientBuffer), upstream_(client.get_executor()),
        request_(std::move(request)), decorate_(std::move(decorate)), done_(std::move(done)),
        isUpgrade_(beast::websocket::is_upgrade(request_)), isHead_(request_.method() == http::verb::head) {}

  // Separate from the constructor because shared_from_this() works only once a shared pointer owns
  // the object.
  void run() {
    outgoing_ = rewriteRequest();
    // One deadline for the whole list: the endpoints are tried in turn within these five seconds.
    upstream_.expires_after(connectTimeout);
    upstream_.async_connect(server_.endpoints,
                            [self = shared_from_this()](beast::error_code error, const net::ip::tcp::endpoint&) {
                              self->onConnect(error);
                            });
  }

 private:
  Request rewriteRequest() const {
    // With a base path of "/app", a request for "/main.js?v=1" becomes "/app/main.js?v=1".
    Request out{request_.method(), std::string(server_.basePath) + std::string(view(request_.target())),
                request_.version()};
    const auto listed = connectionTokens(request_);
    for (const auto& field : request_) {
      std::string_view name = view(field.name_string());
      // Host, Accept-Encoding and the length are set anew below. Cookies are held back, so the
      // development server does not see those of the host.
      if (isHopByHop(name, listed) || field.name() == http::field::host || field.name() == http::field::cookie ||
          field.name() == http::field::content_length || field.name() == http::field::accept_encoding ||
          field.name() == http::field::expect)  // the body is here already: no interim 100 to wait for
        continue;
      out.insert(field.name_string(), field.value());
    }
    out.set(http::field::host, server_.authority);
    // Replaced but not added: the development server sees its own origin where the client sent
    // one, and none where it did not.
    if (out.find(http::field::origin) != out.end()) out.set(http::field::origin, server_.origin);
    // The script tag can be inserted only into plain text, so the server is asked not to compress.
    out.set(http::field::accept_encoding, "identity");
    // The loop above has dropped Connection and Upgrade as hop-by-hop, and without them the server
    // would not switch protocols.
    if (isUpgrade_) {
      out.set(http::field::connection, "Upgrade");
      out.set(http::field::upgrade, request_[http::field::upgrade]);
    } else {
      // The upstream connection serves this one request and is closed in finish().
      out.keep_alive(false);
    }
    out.body() = request_.body();
    // Has to follow the body, from whose size it derives the Content-Length.
    out.prepare_payload();
    return out;
  }

  void onConnect(beast::error_code error) {
    if (error) return unreachable();
    upstream_.expires_after(std::chrono::seconds(30));
    // The write refers to outgoing_ until it completes, which is why the request is a member and
    // not a local variable.
    http::async_write(upstream_, outgoing_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->onRequestWritten(error);
    });
  }

  void onRequestWritten(beast::error_code error) {
    if (error) return unreachable();
    header_.emplace();
    // The parser compares an announced Content-Length with its limit as soon as the header is
    // read. The library's default would therefore refuse a large file here, before its body is
    // even asked for.
    header_->body_limit(noLimit);
    if (isHead_) header_->skip(true);  // the answer to HEAD has no body, whatever it announces
    upstream_.expires_after(headerTimeout);
    http::async_read_header(upstream_, upstreamBuffer_, *header_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) { self->onHeader(error); });
  }

  // The answer's header, as the client gets it (without framing).
  void copyHeader(const http::response_header<>& from, http::fields& to) const {
    // Callers have to set the framing themselves afterwards: Content-Length and Transfer-Encoding
    // are left out, because the body may go out with another length or encoding than it came in.
    const auto listed = connectionTokens(from);
    for (const auto& field : from) {
      std::string_view name = view(field.name_string());
      // In a 101 answer these two headers are part of the handshake, and the client would reject
      // it without them.
      bool keepForUpgrade = isUpgrade_ && from.result() == http::status::switching_protocols &&
                            (field.name() == http::field::upgrade || field.name() == http::field::connection);
      if (!keepForUpgrade && isHopByHop(name, listed)) continue;
      if (field.name() == http::field::content_length) continue;
      // Cross-origin permissions granted by the development server do not reach the client; those
      // decorate_ adds do.
      if (startsWithIgnoringCase(name, "Access-Control-")) continue;
      if (field.name() == http::field::set_cookie && setsAHostCookie(view(field.value()))) continue;
      to.insert(field.name_string(), field.value());
    }
    // Comes last, so that it works on the headers already copied.
    decorate_(to);
  }

  void onHeader(beast::error_code error) {
    if (error) return unreachable();
    const auto& answer = header_->get();
    // Leaves before keepAlive_ is set: a connection that has become a tunnel cannot carry another
    // HTTP request.
    if (isUpgrade_ && answer.result() == http::status::switching_protocols) return switchProtocols();
    // What keeps the client connection usable: the client asked for it and
    // the length of what follows is known to it.
    keepAlive_ = request_.keep_alive();
    // These answers end with their header by the rules of HTTP; waiting for a body would hang or
    // misread what follows.
    const bool hasBody = !isHead_ && answer.result_int() / 100 != 1 && answer.result() != http::status::no_content &&
                         answer.result() != http::status::not_modified;
    if (!hasBody) return sendHeaderOnly();
    auto encoding = answer.find(http::field::content_encoding);
    bool identity = encoding == answer.end() || equalsIgnoringCase(view(encoding->value()), "identity");
    auto type = answer.find(http::field::content_type);
    // The prefix test lets parameters through, as in "text/html; charset=utf-8". A page that
    // arrives compressed all the same is relayed as it is, without the script tag.
    if (identity && type != answer.end() && startsWithIgnoringCase(view(type->value()), "text/html")) return readHtml();
    relay();
  }

  void sendHeaderOnly() {
    // Held by a shared pointer that the handler captures, because the write refers to the response
    // until it completes.
    auto response = std::make_shared<http::response<http::empty_body>>(header_->get().result(), request_.version());
    response->reason(header_->get().reason());
    copyHeader(header_->get(), *response);
    // HEAD's answer says how long the body would be.
    if (isHead_ && header_->content_length()) response->content_length(*header_->content_length());
    response->keep_alive(keepAlive_);
    client_.expires_after(std::chrono::seconds(30));
    http::async_write(client_, *response, [self = shared_from_this(), response](beast::error_code error, std::size_t) {
      self->finish(!error && self->keepAlive_);
    });
  }

  void readHtml() {
    // A parser can change its body type as long as no body has been read. Body bytes that came in
    // together with the header are still in upstreamBuffer_, so the next read has to use the same
    // buffer.
    html_.emplace(std::move(*header_));
    header_.reset();
    // The page is held in memory, hence a limit. A longer one makes the read fail, and the client
    // gets the 502 page.
    html_->body_limit(DevServerExchange::maxHtmlBytes);
    upstream_.expires_after(headerTimeout);
    http::async_read(upstream_, upstreamBuffer_, *html_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->onHtml(error); });
  }

  void onHtml(beast::error_code error) {
    if (error) return unreachable();
    auto& page = html_->get();
    auto response = std::make_shared<http::response<http::string_body>>(page.result(), request_.version());
    response->reason(page.reason());
    copyHeader(page, *response);
    response->body() = injectClient(std::move(page.body()));
    response->keep_alive(keepAlive_);
    // Computed after the injection, which has made the page longer than the length the development
    // server announced.
    response->prepare_payload();
    client_.expires_after(std::chrono::seconds(60));
    http::async_write(client_, *response, [self = shared_from_this(), response](beast::error_code error, std::size_t) {
      self->finish(!error && self->keepAlive_);
    });
  }

  void relay() {
    body_.emplace(std::move(*header_));
    header_.reset();
    body_->body_limit(noLimit);  // relayed, never held
    const auto& answer = body_->get();
    response_.result(answer.result());
    response_.reason(answer.reason());
    response_.version(request_.version());
    copyHeader(answer, response_);
    // Three ways to mark the end of the body: a known length is passed on, an unknown one is sent
    // in chunks to an HTTP/1.1 client, and an HTTP/1.0 client, which knows no chunks, reads until
    // the connection closes.
    if (body_->content_length()) {
      response_.content_length(*body_->content_length());
    } else if (request_.version() >= 11) {
      response_.chunked(true);
    } else {
      keepAlive_ = false;  // the body ends when the connection closes
    }
    response_.keep_alive(keepAlive_);
    response_.body().data = nullptr;
    response_.body().size = 0;
    // No data yet, but more to come: the serializer can send the header and then waits for pieces
    // instead of ending the message.
    response_.body().more = true;
    // The serializer keeps a reference to response_, which is why its headers are finished first
    // and why both are members.
    serializer_.emplace(response_);
    client_.expires_after(std::chrono::seconds(30));
    http::async_write_header(client_, *serializer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return self->finish(false);
      self->readPiece();
    });
  }

  // Reading and writing alternate: the next piece is read once the last one is written. So piece_
  // can be reused, memory stays at one piece, and a slow client slows the reading down.
  void readPiece() {
    auto& body = body_->get().body();
    // Holds on the first call for a body that is empty from the start, as with Content-Length 0.
    // The final write then completes the message.
    if (body_->is_done()) {
      response_.body().data = nullptr;
      response_.body().size = 0;
      response_.body().more = false;
      return writePiece();
    }
    body.data = piece_.data();
    // Going in, size is the room available; coming back, it is the room left. If 64536 of 65536
    // bytes are left, 1000 were read.
    body.size = piece_.size();
    upstream_.expires_after(pieceTimeout);
    http::async_read_some(upstream_, upstreamBuffer_, *body_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      // Reports that the piece is full, which is the normal case for a long body and no failure.
      if (error == http::error::need_buffer) error = {};
      // The client already has the header: all that can be done is to end.
      if (error) return self->finish(false);
      auto& body = self->body_->get().body();
      std::size_t bytes = self->piece_.size() - body.size;
      // No data but null: an empty piece of a chunked body would read as its end.
      self->response_.body().data = bytes == 0 ? nullptr : self->piece_.data();
      self->response_.body().size = bytes;
      self->response_.body().more = !self->body_->is_done();
      self->writePiece();
    });
  }

  void writePiece() {
    client_.expires_after(pieceTimeout);
    http::async_write(client_, *serializer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      // Here it means that the serializer has used up the current piece and wants the next one.
      if (error == http::error::need_buffer) error = {};
      if (error) return self->finish(false);
      if (self->serializer_->is_done()) return self->finish(self->keepAlive_);
      self->readPiece();
    });
  }

  // --- WebSocket (the development server's own, like a hot-reload socket)

  void switchProtocols() {
    auto response = std::make_shared<http::response<http::empty_body>>(http::status::switching_protocols, request_.version());
    copyHeader(header_->get(), *response);
    // A hot-reload socket may be silent for hours, so the deadlines of the HTTP steps must not
    // carry over into the tunnel.
    client_.expires_never();
    upstream_.expires_never();
    http::async_write(client_, *response, [self = shared_from_this(), response](beast::error_code error, std::size_t) {
      if (error) return self->finish(false);
      // What either side sent right behind the handshake goes first.
      self->flush(self->upstreamBuffer_, self->client_, 0);
      // Both directions are started here and run side by side from now on, each with its own
      // buffer and at most one operation pending.
      self->flush(self->clientBuffer_, self->upstream_, 1);
    });
  }

  void flush(beast::flat_buffer& pending, beast::tcp_stream& to, int direction) {
    // With nothing left over, the direction goes straight to its loop.
    if (pending.size() == 0) return pump(direction);
    net::async_write(to, pending.data(), [self = shared_from_this(), &pending, direction](beast::error_code error, std::size_t) {
      pending.consume(pending.size());
      if (error) return self->endTunnel(direction, false);
      self->pump(direction);
    });
  }

  // Direction 0: development server to client; 1: client to development server.
  void pump(int direction) {
    // The other direction may have ended the exchange while this one was writing; its sockets are
    // then shut or closed.
    if (finished_) return;
    beast::tcp_stream& from = direction == 0 ? upstream_ : client_;
    auto& buffer = tunnel_[direction];
    from.async_read_some(net::buffer(buffer), [self = shared_from_this(), direction](beast::error_code error, std::size_t bytes) {
      // End of file means that the sender closed in good order; other errors count as a broken
      // connection.
      if (error) return self->endTunnel(direction, error == net::error::eof);
      net::async_write(direction == 0 ? self->client_ : self->upstream_, net::buffer(self->tunnel_[direction].data(), bytes),
                       [self, direction](beast::error_code error, std::size_t) {
                         if (error) return self->endTunnel(direction, false);
                         self->pump(direction);
                       });
    });
  }

  // One direction ended: cleanly (its sender closed: pass the close on) or
  // not (close both).
  void endTunnel(int direction, bool clean) {
    if (finished_) return;
    beast::error_code ignored;
    beast::tcp_stream& to = direction == 0 ? client_ : upstream_;
    if (clean) {
      // Shuts down the sending side alone. If the client closes first, the development server
      // learns of it here and can still send its last bytes through direction 0, until that ends
      // as well.
      to.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    } else {
      // The client's socket belongs to the caller and is shut down but not closed; the upstream
      // one belongs to this object.
      client_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
      upstream_.socket().close(ignored);
    }
    // The increment stands first so that it also runs when the end is not clean. The tunnel is
    // over after two clean ends or one that is not.
    if (++endedDirections_ == 2 || !clean) {
      upstream_.socket().close(ignored);
      finish(false);
    }
  }

  // --- ends

  void unreachable() {
    beast::error_code ignored;
    // Closes the connection before the error page goes out, since nothing more is read from the
    // development server.
    upstream_.socket().close(ignored);
    auto response = std::make_shared<http::response<http::string_body>>(http::status::bad_gateway, request_.version());
    response->set(http::field::content_type, "text/html; charset=utf-8");
    decorate_(*response);
    if (!isHead_) response->body() = DevServerExchange::unreachablePage(server_);
    // After a failed upgrade the connection is given up, even if the client asked to keep it.
    keepAlive_ = request_.keep_alive() && !isUpgrade_;
    response->keep_alive(keepAlive_);
    response->prepare_payload();
    client_.expires_after(std::chrono::seconds(30));
    http::async_write(client_, *response, [self = shared_from_this(), response](beast::error_code error, std::size_t) {
      self->finish(!error && self->keepAlive_);
    });
  }

  // done_ is kept (not moved out): it holds the session, and so the client
  // stream, for as long as a handler of this exchange may still run.
  void finish(bool keepAlive) {
    // Both directions of a tunnel can arrive here, and done_ must run once. The flag is set before
    // the call, so that a handler still pending finds the exchange finished.
    if (finished_) return;
    finished_ = true;
    beast::error_code ignored;
    upstream_.socket().close(ignored);
    done_(keepAlive);
  }

  // These three are references: the caller has to keep the address, the stream and the buffer
  // alive until the last handler has run, not just until done_ is called.
  const DevServerAddress& server_;
  beast::tcp_stream& client_;
  beast::flat_buffer& clientBuffer_;
  beast::tcp_stream upstream_;
  beast::flat_buffer upstreamBuffer_;
  Request request_, outgoing_;
  DevServerExchange::Decorate decorate_;
  DevServerExchange::Done done_;
  const bool isUpgrade_, isHead_;
  bool keepAlive_ = false;
  bool finished_ = false;
  // One answer, up to two parsers in turn: header_ reads the header, then is moved into html_ or
  // body_, depending on how the body is handled.
  std::optional<http::response_parser<http::empty_body>> header_;
  std::optional<http::response_parser<http::string_body>> html_;
  std::optional<http::response_parser<http::buffer_body>> body_;
  http::response<http::buffer_body> response_;
  // Declared after response_, to which it refers, and therefore destroyed before it.
  std::optional<http::response_serializer<http::buffer_body>> serializer_;
  std::array<char, pieceBytes> piece_{};
  std::array<std::array<char, 16 * 1024>, 2> tunnel_{};
  int endedDirections_ = 0;
};

}  // namespace

void DevServerExchange::start(const DevServerAddress& server, beast::tcp_stream& client, beast::flat_buffer& clientBuffer,
                              Request request, Decorate decorate, Done done) {
  // The temporary shared pointer ends with this statement; the handler registered in run() has
  // taken over ownership by then.
  std::make_shared<Exchange>(server, client, clientBuffer, std::move(request), std::move(decorate), std::move(done))->run();
}

std::string DevServerExchange::unreachablePage(const DevServerAddress& server) {
  // The address is free text from the command line and could hold characters that mean something
  // in HTML.
  std::string url = escapeHtml(server.url);
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Development server not answering</title></head>\n"
         "<body><h1>502 Bad Gateway</h1>\n<p>The development server at " + url +
         " does not answer. Start it (or check the address given to --dev-url), then reload.</p></body></html>\n";
}

}  // namespace host
