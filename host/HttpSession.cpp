/*
 * Serves one TCP connection on either the device's origin (the host page) or the application's,
 * one request at a time. readNext() reads a request, handle() passes it through the origin's
 * access guard and picks a route, and onWrite() starts the next read once the answer is out, if
 * the connection is kept. Each waiting operation holds a shared pointer to the session, which is
 * what keeps it alive. Bridge sockets leave for a WebSocketSession, which takes the socket over,
 * while requests for the development server go through a DevServerExchange that hands control back
 * when it is done.
 */
#include "host/HttpSession.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/file_body.hpp>
#include <chrono>

#include "bridge/BridgeJson.h"
#include "host/ClientInjection.h"
#include "host/DevServerExchange.h"
#include "host/WebAssets.h"
#include "host/WebSocketSession.h"

namespace host {
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

// The closing slash is part of the test: "/__gangway" without it is an ordinary path.
constexpr std::string_view gangwayPrefix = "/__gangway/";

// Headers that every answer carries, refusals included. Only the host
// page's origin may frame the application's; nothing frames the host page.
void addCommonHeaders(http::fields& response, const WebOrigin& origin, const WebServer::State& state) {
  // set() replaces a field that is already there, so in a header that comes through forward() the
  // host's values win over the development server's.
  response.set(http::field::server, "gangway-host");
  response.set("Cross-Origin-Resource-Policy", "same-origin");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  response.set(http::field::cache_control, "no-store");
  if (origin.role == bridge::ConnectionRole::device) {
    response.set("X-Frame-Options", "DENY");
    response.set("Content-Security-Policy", "frame-ancestors 'none'");
  } else {
    response.set("Content-Security-Policy", "frame-ancestors " + state.device.guard->acceptedOrigins());
  }
}

// Headers whose copies could be read differently by different checks.
constexpr http::field singleHeaders[] = {http::field::host, http::field::origin, http::field::authorization};
constexpr std::string_view singleNamedHeaders[] = {"Sec-Fetch-Site"};

// find() gives only the first copy of a field, so with two copies the guard would judge one while
// another reader might use the other.
bool repeatsAHeader(const http::request<http::string_body>& request) {
  for (http::field field : singleHeaders)
    if (request.count(field) > 1) return true;
  for (std::string_view name : singleNamedHeaders)
    if (request.count(beast::string_view(name.data(), name.size())) > 1) return true;
  return false;
}

// A missing header and an empty one both give an empty view. The view points into the request and
// is valid only as long as that is.
std::string_view headerValue(const http::request<http::string_body>& request, beast::string_view name) {
  auto it = request.find(name);
  return it == request.end() ? std::string_view{} : std::string_view(it->value().data(), it->value().size());
}

// Gives the first match, without percent-decoding. For "a=1&token=xy" the first round cuts off
// "a=1" and the second returns "xy". A bare "token" gives an empty value, while nullopt means that
// the name is absent.
std::optional<std::string_view> queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name)
      return equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
  }
  return std::nullopt;
}

}  // namespace

// Both pointers are used for each request, so what they point to must outlive the session.
HttpSession::HttpSession(net::ip::tcp::socket&& socket, WebServer::State* state, const WebOrigin* origin)
    : state_(state), origin_(origin), isDevice_(origin->role == bridge::ConnectionRole::device),
      stream_(std::move(socket)) {}

// The first read starts on the stream's executor, whichever thread calls this. The session must
// already be owned by a shared_ptr, or shared_from_this() throws.
void HttpSession::run() {
  net::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::readNext, shared_from_this()));
}

// A parser reads a single message, so each request gets a new one. buffer_ stays, since it may
// already hold the first bytes of the next request. The 30 seconds also limit how long a kept
// connection may sit idle between requests.
void HttpSession::readNext() {
  parser_.emplace();
  parser_->header_limit(16 * 1024);
  // Bodies proxied to --dev-url may be larger (uploads to the dev server's own API).
  parser_->body_limit(proxy() ? DevServerExchange::maxRequestBodyBytes : 64 * 1024);
  stream_.expires_after(std::chrono::seconds(30));
  http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::onRead, shared_from_this()));
}

// A closed peer, a timeout, malformed input and a body over the limit all end here: the connection
// is shut down without an answer.
void HttpSession::onRead(beast::error_code error, std::size_t) {
  if (error) {
    beast::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    return;
  }
  handle(parser_->release());
}

// async_write() only refers to the message, so pendingResponse_ keeps it alive until onWrite().
// One field serves for all body types because just one answer is under way at a time.
// prepare_payload() derives the length from the body, which is why a HEAD answer for a file does
// not come through here.
template <class Body>
void HttpSession::send(http::response<Body> response) {
  addCommonHeaders(response, *origin_, *state_);
  response.prepare_payload();
  auto shared = std::make_shared<http::response<Body>>(std::move(response));
  pendingResponse_ = shared;
  bool keepAlive = shared->keep_alive();
  http::async_write(stream_, *shared,
                    beast::bind_front_handler(&HttpSession::onWrite, shared_from_this(), keepAlive));
}

void HttpSession::sendText(const Request& request, http::status status, std::string text, std::string_view contentType) {
  http::response<http::string_body> response{status, request.version()};
  response.set(http::field::content_type, boost::beast::string_view(contentType.data(), contentType.size()));
  response.keep_alive(request.keep_alive());
  // An answer to HEAD carries no body; a client would take the extra bytes for the start of the
  // next answer on the connection.
  if (request.method() != http::verb::head) response.body() = std::move(text);
  send(std::move(response));
}

// The next request is read only after the last answer has been written, so requests sent back to
// back are answered in order.
void HttpSession::onWrite(bool keepAlive, beast::error_code error, std::size_t) {
  pendingResponse_.reset();
  if (error || !keepAlive) {
    beast::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    return;
  }
  readNext();
}

void HttpSession::handle(Request request) {
  // These views, like those in the credentials below, point into the request; none may be used
  // once it has been moved into forward() or a WebSocketSession.
  std::string_view target(request.target().data(), request.target().size());
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

  // Comes before the credentials are gathered, since headerValue() would quietly pick the first
  // copy. Refusals here and below also give up the connection.
  if (repeatsAHeader(request)) {
    request.keep_alive(false);
    sendText(request, http::status::bad_request, "A request names Host, Origin, Authorization and Sec-Fetch-Site at most once\n");
    return;
  }
  RequestCredentials credentials;
  credentials.host = headerValue(request, "Host");
  // Assigned only when the header is there; headerValue() would make a missing Origin look like an
  // empty one.
  if (auto origin = request.find(http::field::origin); origin != request.end())
    credentials.origin = std::string_view(origin->value().data(), origin->value().size());
  credentials.cookieHeader = headerValue(request, "Cookie");
  credentials.token = queryValue(query, "token");
  credentials.authorization = headerValue(request, "Authorization");
  credentials.isUpgrade = beast::websocket::is_upgrade(request);
  credentials.fetchSite = headerValue(request, "Sec-Fetch-Site");

  AccessDecision decision = origin_->guard->decide(credentials);
  // The control endpoint answers the control token alone, never a browser's cookie.
  if (path == WebServer::openUrlPath && decision != AccessDecision::control) decision = AccessDecision::refused;
  // Only "allowed" gets past this switch, so the routes below need no access check of their own.
  switch (decision) {
    case AccessDecision::refused:
      request.keep_alive(false);
      sendText(request, http::status::forbidden,
               state_->settings.development
                   ? "Forbidden: open the address that gangway-host printed when it started, which lets this browser in.\n"
                   : "Forbidden\n");
      return;
    // Trades the token for the session cookie and redirects to the same path without its query, so
    // "/shop?token=abc" leads to "/shop" and the token is gone from the page's address. The 303
    // status makes the browser fetch that path with GET.
    case AccessDecision::acceptToken: {
      http::response<http::string_body> response{http::status::see_other, request.version()};
      // Only a plain local path is echoed back ("//host" would leave the origin).
      bool local = path.size() >= 1 && path[0] == '/' && path.substr(0, 2) != "//" &&
                   path.find_first_of("\\\r\n") == std::string_view::npos;
      response.set(http::field::location, local ? std::string(path) : std::string(isDevice_ ? WebServer::hostPagePath : "/"));
      response.set(http::field::set_cookie, origin_->guard->sessionCookie());
      response.keep_alive(request.keep_alive());
      send(std::move(response));
      return;
    }
    case AccessDecision::control:
      handleControl(request);
      return;
    case AccessDecision::allowed:
      break;
  }

  const bool internal = path.substr(0, gangwayPrefix.size()) == gangwayPrefix;
  // Upgrades are settled before the ordinary routes. The bridge path is taken by the host on both
  // origins, even with a development server; other sockets are passed on only where proxy() gives
  // an address.
  if (credentials.isUpgrade) {
    if (path != WebServer::bridgePath && !proxy()) {
      request.keep_alive(false);
      sendText(request, http::status::not_found, "Not found\n");
      return;
    }
    // The deadline set in readNext() would otherwise cut off a socket that is meant to stay open.
    stream_.expires_never();
    if (path != WebServer::bridgePath) {
      forward(std::move(request));  // the development server's own socket
      return;
    }
    // stream_ has no socket after this, so the session must not read or write again; it goes away
    // when its last holder lets go.
    std::make_shared<WebSocketSession>(stream_.release_socket(), state_, origin_->role)->run(std::move(request));
    return;
  }
  // Issues a ticket and so takes POST only. It has to stand before the general method check, which
  // lets through just GET and HEAD.
  if (isDevice_ && path == WebServer::framePath) {
    if (request.method() != http::verb::post) {
      sendText(request, http::status::method_not_allowed, "Method not allowed\n");
      return;
    }
    sendFrameTicket(request, credentials.host);
    return;
  }
  // Also ahead of the method check, so that the development server receives POST, PUT and the
  // rest. Internal paths stay behind, which keeps the client library coming from the host.
  if (proxy() && !internal) {
    forward(std::move(request));
    return;
  }
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    sendText(request, http::status::method_not_allowed, "Method not allowed\n");
    return;
  }
  serveFile(request, path);
}

// Null on the device's origin even when a development server is set, so the host page is never
// proxied. Callers that dereference the result must have tested it first, as handle() does before
// forward().
const DevServerAddress* HttpSession::proxy() const {
  return isDevice_ || !state_->settings.devServer ? nullptr : &*state_->settings.devServer;
}

// The exchange works on this session's own stream, so no read or write may be started here until
// the last callback runs. That callback holds the session alive meanwhile, then either reads the
// next request or shuts the connection down.
void HttpSession::forward(Request request) {
  DevServerExchange::start(
      *proxy(), stream_, buffer_, std::move(request),
      [state = state_, origin = origin_](http::fields& fields) { addCommonHeaders(fields, *origin, *state); },
      [self = shared_from_this()](bool keepAlive) {
        if (keepAlive) return self->readNext();
        beast::error_code ignored;
        self->stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
      });
}

// Expects GET or HEAD, which handle() has made sure of. The device's origin never reaches the
// application's files: each of its branches returns before the resolver is asked.
void HttpSession::serveFile(const Request& request, std::string_view path) {
  const bool internal = path.substr(0, gangwayPrefix.size()) == gangwayPrefix;
  if (isDevice_) {
    if (internal) {
      // "/__gangway/" alone leaves an empty name, which stands for the host page.
      std::string_view name = path.substr(gangwayPrefix.size());
      serveHostFile(request, name.empty() ? "host.html" : name);
      return;
    }
    // The application lives on its own origin; here is only the host page.
    if (path == "/") {
      http::response<http::string_body> response{http::status::see_other, request.version()};
      response.set(http::field::location, WebServer::hostPagePath);
      response.keep_alive(request.keep_alive());
      send(std::move(response));
      return;
    }
    sendText(request, http::status::not_found, "Not found\n");
    return;
  }
  if (internal) {
    // The application's origin has the client library and nothing else of the host's.
    std::string_view name = path.substr(gangwayPrefix.size());
    auto asset = name == "gangway.js" || name == "gangway.d.ts" ? webAsset(name) : std::nullopt;
    if (!asset) {
      sendText(request, http::status::not_found, "Not found\n");
      return;
    }
    std::string type = name == "gangway.js" ? StaticFileResolver::contentTypeFor(name) : "text/plain; charset=utf-8";
    sendText(request, http::status::ok, std::string(*asset), type);
    return;
  }

  auto file = state_->resolver.resolve(path);
  if (!file) {
    sendText(request, http::status::not_found, "Not found\n");
    return;
  }
  // A prefix test, so that "text/html; charset=utf-8" matches too. Pages are read into memory
  // whole because injectClient() changes their text and thereby their length; other files are
  // streamed from disk by sendFile().
  if (file->contentType.rfind("text/html", 0) == 0) {
    beast::error_code error;
    http::file_body::value_type body;
    body.open(file->path.c_str(), beast::file_mode::scan, error);
    std::string html;
    if (!error) {
      html.resize(body.size());
      std::size_t read = body.file().read(html.data(), html.size(), error);
      // The file may have shrunk since its size was taken; without this cut the page would end in
      // NUL bytes.
      html.resize(read);
    }
    if (error) {
      sendText(request, http::status::not_found, "Not found\n");
      return;
    }
    sendText(request, http::status::ok, injectClient(std::move(html)), file->contentType);
    return;
  }
  sendFile(request, *file);
}

// Reached on the device's origin only. The "launch/" and "device.json" names are tried before the
// built-in assets, so an asset with such a name would be hidden.
void HttpSession::serveHostFile(const Request& request, std::string_view name) {
  constexpr std::string_view launchPrefix = "launch/";
  if (name.substr(0, launchPrefix.size()) == launchPrefix) {
    // The launch screen's image, from the bundle folder: images only, so
    // the configuration and property list are never served.
    auto image = state_->launchResolver.resolve(name.substr(launchPrefix.size() - 1));
    if (!image || image->contentType.rfind("image/", 0) != 0) {
      sendText(request, http::status::not_found, "Not found\n");
      return;
    }
    sendFile(request, *image);
    return;
  }
  if (name == "device.json") {
    sendText(request, http::status::ok,
             bridge::toJson(bridge::BridgeObject{{"device", state_->settings.deviceIdiom}, {"dev", state_->settings.development}}),
             "application/json");
    return;
  }
  auto asset = webAsset(name);
  if (!asset) {
    sendText(request, http::status::not_found, "Not found\n");
    return;
  }
  std::string type = StaticFileResolver::contentTypeFor(name);
  // The length is tested first because size() - 5 would wrap round for a shorter name and substr()
  // would throw.
  if (name.size() > 5 && name.substr(name.size() - 5) == ".d.ts") type = "text/plain; charset=utf-8";
  sendText(request, http::status::ok, std::string(*asset), type);
}

// The address the host page gives its frame: the application's origin with
// a fresh one-time ticket for its cookie.
// The frame is on the same host name as the page (127.0.0.1, or localhost
// with --dev), so that the browser sends it its cookie.
void HttpSession::sendFrameTicket(const Request& request, std::string_view host) {
  // The guard has already accepted this Host, so an origin other than the expected one is taken to
  // mean localhost. A page opened as localhost:5000, with the application on port 5001, gets its
  // frame from localhost:5001.
  bool viaLocalhost = state_->device.guard->originFor(host) != state_->device.guard->expectedOrigin();
  const WebAccessGuard& application = *state_->application.guard;
  std::string origin = viaLocalhost ? application.originFor("localhost:" + std::to_string(application.port()))
                                    : application.expectedOrigin();
  // The ticket travels in the "token" query value that handle() reads on the application's origin.
  // Each call issues another one, so the page must ask again for each frame it loads.
  std::string url = origin + "/?token=" + state_->tickets->issue();
  sendText(request, http::status::ok, bridge::toJson(bridge::BridgeObject{{"url", url}}), "application/json");
}

// The file is opened before any header is built, so one that has vanished since it was resolved
// still gets a proper 404.
void HttpSession::sendFile(const Request& request, const ResolvedFile& file) {
  beast::error_code error;
  http::file_body::value_type body;
  body.open(file.path.c_str(), beast::file_mode::scan, error);
  if (error) {
    sendText(request, http::status::not_found, "Not found\n");
    return;
  }
  // HEAD must report the length that GET would have, but prepare_payload() in send() would work it
  // out from the empty body. So the length is set by hand, and the common headers and the hold on
  // the message are repeated here.
  if (request.method() == http::verb::head) {
    http::response<http::empty_body> response{http::status::ok, request.version()};
    response.set(http::field::content_type, file.contentType);
    response.content_length(body.size());
    response.keep_alive(request.keep_alive());
    addCommonHeaders(response, *origin_, *state_);
    auto shared = std::make_shared<http::response<http::empty_body>>(std::move(response));
    pendingResponse_ = shared;
    bool keepAlive = shared->keep_alive();
    http::async_write(stream_, *shared, beast::bind_front_handler(&HttpSession::onWrite, shared_from_this(), keepAlive));
    return;
  }
  // An open file body can be moved but not copied, so it is built in place: the first tuple makes
  // the body, the second the header.
  http::response<http::file_body> response{std::piecewise_construct, std::make_tuple(std::move(body)),
                                           std::make_tuple(http::status::ok, request.version())};
  response.set(http::field::content_type, file.contentType);
  response.keep_alive(request.keep_alive());
  send(std::move(response));
}

// The answer of a control request's system action, run or dropped on any
// thread: it reaches the session on its strand, through the gate; an action
// that lets its completion go unrun is answered as failed.
struct HttpSession::ControlReply {
  std::shared_ptr<ServerGate> gate;
  // Weak, so that an action which keeps its completion for long does not keep the connection's
  // session alive with it.
  std::weak_ptr<HttpSession> session;
  unsigned version = 11;
  bool keepAlive = false;
  bool sent = false;

  // May run on any thread, so it touches the session only inside the posted function. That
  // function has its own copies of version and keepAlive, as the reply may be gone by the time it
  // runs. "sent" is set first, so the destructor stays quiet even when the session no longer
  // exists.
  void send(std::optional<std::string> error) {
    sent = true;
    gate->whileOpen([&] {
      auto self = session.lock();
      if (!self) return;
      net::post(self->stream_.get_executor(), [self, version = version, keepAlive = keepAlive, error] {
        // Ends the wait that held the session during the action; from here the posted function
        // holds it, and then the write does.
        self->controlWait_->cancel();
        http::response<http::string_body> response{error ? http::status::bad_request : http::status::ok, version};
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.keep_alive(keepAlive);
        // Without a listener the App plugin's "appUrlOpen" waits in the bridge.
        bool heard = self->state_->router.hasListener("App", "appUrlOpen");
        response.body() = error ? *error + "\n" : heard ? "delivered\n" : "no page is connected; kept until one listens\n";
        self->send(std::move(response));
      });
    });
  }
  // Runs when the last copy of the completion is dropped, which is how an action that never
  // answers still produces an answer.
  ~ControlReply() {
    if (!sent) send("The application dropped the request unanswered");
  }
};

// Compares the whole target, so the path with a query appended is not found. The control token
// opens no other route.
void HttpSession::handleControl(const Request& request) {
  std::string_view target(request.target().data(), request.target().size());
  if (target != WebServer::openUrlPath || request.method() != http::verb::post) {
    sendText(request, http::status::not_found, "Not found\n");
    return;
  }
  // Each step gives null when the one before it failed, so broken JSON, a value that is not an
  // object, and a missing or non-string "url" all end in the same 400. The pointers lead into
  // "parsed", which must stay in scope while they are used.
  auto parsed = bridge::parseJson(request.body());
  const bridge::BridgeObject* body = parsed ? parsed->asObject() : nullptr;
  const bridge::BridgeValue* url = body ? body->find("url") : nullptr;
  if (!url || !url->isString()) {
    sendText(request, http::status::bad_request, "A JSON object with a \"url\" string is needed\n");
    return;
  }
  bool universal = false;
  // A flag that is not a boolean is ignored and leaves the link an ordinary one.
  if (const bridge::BridgeValue* flag = body->find("universalLink"))
    if (const bool* value = flag->asBool()) universal = *value;
  const char* action = universal ? "continueUserActivity" : "openUrl";
  // No handler is found until one has been registered for the action, so this is answered with
  // 503, as a state that may pass, and not as a bad request.
  const bridge::SystemActions::Handler* handler = state_->router.systemActions().find(action);
  if (!handler) {
    sendText(request, http::status::service_unavailable, "The application cannot open URLs yet\n");
    return;
  }
  bridge::BridgeObject message{{"type", "system"}, {"action", action}, {"url", *url->asString()}};
  // The I/O context holds the session while the action runs (a wait until
  // its answer); the action holds only the reply.
  controlWait_.emplace(stream_.get_executor(), net::steady_timer::time_point::max());
  // The deadline is not meant to be reached; cancel() in ControlReply::send() ends the wait. The
  // timer must exist before the handler is called, because the answer uses it and may be on its
  // way before the call returns.
  controlWait_->async_wait([self = shared_from_this()](beast::error_code) {});
  // Once this function returns, only copies of the completion hold the reply, so dropping them all
  // triggers its destructor. Version and keep-alive are copied into it because the request does
  // not live until the answer.
  auto reply = std::make_shared<ControlReply>();
  reply->gate = state_->gate;
  reply->session = weak_from_this();
  reply->version = request.version();
  reply->keepAlive = request.keep_alive();
  (*handler)(message, [reply](std::optional<std::string> error, std::optional<bridge::BridgeObject>) {
    reply->send(std::move(error));
  });
}

}  // namespace host
