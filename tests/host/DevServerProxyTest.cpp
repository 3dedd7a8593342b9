// The application's origin with --dev-url, in process: pages come from a
// real development server on 127.0.0.1 (tests/support/HttpServer), passed
// through the web host's application origin, and that server's own
// WebSocket (a Beast echo server here) passes through beside the bridge.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <thread>

#include "bridge/Bridge.h"
#include "host/DevServerExchange.h"
#include "host/WebServer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TempDir.h"

namespace host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using testsupport::HttpReply;
using testsupport::HttpRequestRecord;

// Both secrets are 64 characters but of different digits, so a header that carries one of them can
// be told from a header that carries the other.
const std::string deviceSecret(64, '5');
const std::string appSecret(64, '7');
// Page tests compare whole bodies with this text in place, so it must match the injected tag byte
// for byte.
const std::string clientTag = "<script type=\"module\" src=\"/__gangway/gangway.js\"></script>";

using Response = http::response<http::string_body>;

HttpReply reply(int status, std::string body, std::string type) {
  HttpReply out;
  out.status = status;
  out.body = std::move(body);
  out.header("Content-Type", std::move(type));
  return out;
}

std::string field(const Response& response, beast::string_view name) {
  auto it = response.find(name);
  return it == response.end() ? "<none>" : std::string(it->value());
}

// A WebSocket server on 127.0.0.1 that echoes each message of one
// connection, as a development server's hot-reload socket would talk.
class EchoSocketServer {
 public:
  // Port 0 lets the system choose a free port. The acceptor already listens when its constructor
  // returns, so a client may connect before the thread has reached accept.
  EchoSocketServer() : acceptor_(io_, {net::ip::make_address_v4("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      beast::error_code error;
      net::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, error);
      // Set on failure as well, since it tells end() that the thread is no longer waiting in
      // accept and needs no connection to wake it.
      accepted_ = true;
      if (error) return;
      websocket::stream<net::ip::tcp::socket> ws(std::move(socket));
      beast::flat_buffer buffer;
      http::request<http::string_body> upgrade;
      // The upgrade is read by hand rather than by ws.accept, so that it can be kept for the test
      // and its subprotocol is known before the answer is decorated. The accept below is then
      // given this request instead of reading one.
      http::read(ws.next_layer(), buffer, upgrade, error);
      if (error) return;
      upgrade_ = upgrade;
      // Answers with the subprotocol asked for, as a hot-reload server does.
      std::string protocol(upgrade[http::field::sec_websocket_protocol]);
      ws.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& response) {
        if (!protocol.empty()) response.set(http::field::sec_websocket_protocol, protocol);
      }));
      ws.accept(upgrade, error);
      // A close from the peer makes the read fail, which ends the loop and the thread; otherwise
      // it stops after ten messages.
      for (int i = 0; i < 10 && !error; ++i) {
        beast::flat_buffer message;
        ws.read(message, error);
        if (!error) ws.write(message.data(), error);
      }
    });
  }
  ~EchoSocketServer() { end(); }
  std::uint16_t port() const { return port_; }
  // The upgrade request as it arrived, once the connection has ended.
  const http::request<http::string_body>& upgrade() {
    // The thread writes upgrade_ without a lock, so it is joined before the reference is handed
    // out. Call this only once the client has closed its connection, or the join waits for the
    // thread's next read to finish.
    end();
    return upgrade_;
  }

 private:
  void end() {
    // Both upgrade() and the destructor come through here; after the first join the thread is no
    // longer joinable and the second call does nothing.
    if (!thread_.joinable()) return;
    if (!accepted_) {
      // Still waiting in accept: a connection of its own lets it go.
      beast::error_code ignored;
      net::io_context io;
      net::ip::tcp::socket wake(io);
      // The connection makes accept return, and closing it without a request makes the thread's
      // http::read fail, so the join below can finish.
      wake.connect({net::ip::make_address_v4("127.0.0.1"), port_}, ignored);
      wake.close(ignored);  // its upgrade never comes: the server ends
    }
    thread_.join();
  }

  net::io_context io_;
  net::ip::tcp::acceptor acceptor_;
  // Initialised from acceptor_, so it must stay declared after it.
  std::uint16_t port_ = acceptor_.local_endpoint().port();
  // Atomic because the server thread sets it while the test's thread reads it in end().
  std::atomic<bool> accepted_{false};
  http::request<http::string_body> upgrade_;
  std::thread thread_;
};

class DevServerProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A page served from disk would show "from public/", which no development server answer in
    // these tests contains.
    dir_.write("public/index.html", "<html><head></head><body>from public/</body></html>");
    startHost("http://127.0.0.1:" + std::to_string(devServer_.port()));
  }
  void TearDown() override { stopHost(); }

  void startHost(const std::string& devUrl) {
    // A test that wants another address calls stopHost() first. Assigning here while a server
    // still runs would destroy the bridge whose router that server was given.
    bridge_ = std::make_unique<bridge::Bridge>(bridge::AppConfiguration{}, std::vector<bridge::PluginFactory>{});
    bridge_->loadPlugins(nullptr);
    WebServerSettings settings;
    settings.publicDirectory = dir_ / "public";
    settings.sessionSecret = deviceSecret;
    settings.controlToken = std::string(64, 'c');
    settings.applicationSecret = appSecret;
    auto address = DevServerAddress::parse(devUrl);
    // A failed ASSERT returns from startHost only, not from the test that called it, and leaves
    // server_ null; stopHost allows for that.
    ASSERT_TRUE(address) << address.error();
    settings.devServer = *address;
    server_ = std::make_unique<WebServer>(bridge_->router(), std::move(settings));
    auto port = server_->listen();
    ASSERT_TRUE(port) << port.error();
    // device_ and app_ are two different ports, and both are known only after listen(). A restart
    // can change them, so requests and origins have to be built after startHost.
    device_ = *port;
    app_ = server_->applicationGuard().port();
    server_->start();
  }
  void stopHost() {
    // The server stops before the router shuts down, and is destroyed before the bridge it got
    // that router from. The null checks cover a start that failed part way.
    if (server_) server_->stop();
    if (bridge_) bridge_->router().shutdown();
    server_.reset();
    bridge_.reset();
  }

  std::string appOrigin() const { return "http://127.0.0.1:" + std::to_string(app_); }
  // Holds the host's two cookies and an unrelated one, theme=dark, so tests can see what becomes
  // of a cookie that is not the host's.
  std::string bothCookies() const { return "gangway_session=" + deviceSecret + "; gangway_app=" + appSecret + "; theme=dark"; }

  http::request<http::string_body> request(http::verb method, const std::string& target, std::string body = "") const {
    http::request<http::string_body> out{method, target, 11};
    out.set(http::field::host, "127.0.0.1:" + std::to_string(app_));
    out.set(http::field::cookie, bothCookies());
    out.body() = std::move(body);
    // Sets Content-Length from the body, so it has to follow the assignment to body(). The 11
    // above stands for HTTP/1.1, whose connections stay open by default, as send() needs.
    out.prepare_payload();
    return out;
  }

  // Each request on one connection to the application's origin, in turn.
  std::vector<Response> send(std::vector<http::request<http::string_body>> requests) const {
    net::io_context io;
    net::ip::tcp::socket socket(io);
    socket.connect({net::ip::make_address_v4("127.0.0.1"), app_});
    // One buffer serves all the responses, because a read may take in bytes beyond the response it
    // is parsing.
    beast::flat_buffer buffer;
    std::vector<Response> responses;
    for (auto& each : requests) {
      http::write(socket, each);
      http::response_parser<http::string_body> parser;
      parser.body_limit(std::size_t(64) << 20);
      // An answer to HEAD may state a length but carries no body; without skip the parser would
      // wait for bytes that never come.
      if (each.method() == http::verb::head) parser.skip(true);
      beast::error_code error;
      http::read(socket, buffer, parser, error);
      // EXPECT lets the loop go on, so the result holds one response per request and callers can
      // index it by request order.
      EXPECT_FALSE(error) << error.message() << " for " << each.target();
      responses.push_back(parser.release());
    }
    return responses;
  }
  Response send(http::request<http::string_body> one) const { return send(std::vector{std::move(one)}).front(); }

  testsupport::HttpServer devServer_;
  testsupport::TempDir dir_;
  std::unique_ptr<bridge::Bridge> bridge_;
  std::unique_ptr<WebServer> server_;
  std::uint16_t device_ = 0, app_ = 0;
};

TEST_F(DevServerProxyTest, PagesComeFromTheDevelopmentServerAndOnlyHtmlGetsTheClient) {
  // The script contains "<head>" as text, so an injection that looked for the tag without regard
  // to the content type would alter it.
  const std::string script = "import './dep.js';\nconsole.log('<head>');\n";
  devServer_.route("/", reply(200, "<!doctype html><html><head><title>dev</title></head><body>dev</body></html>", "text/html"));
  devServer_.route("/main.js", [&](const HttpRequestRecord&) {
    HttpReply out = reply(200, script, "text/javascript");
    out.framing = HttpReply::Framing::chunked;
    out.chunkSize = 7;
    return out;
  });
  HttpReply large;
  // 3 * 1024 * 1024 + 17 is 3,145,745 bytes; the odd 17 leaves a partial last piece for any
  // power-of-two block size above one.
  large.generatedLength = 3 * 1024 * 1024 + 17;  // relayed piece by piece
  large.header("Content-Type", "application/octet-stream");
  devServer_.route("/large.bin", large);
  devServer_.route("/missing.js", HttpReply::text(404, "no such module\n"));
  HttpReply untilClose = HttpReply::text(200, "streamed until the end");
  untilClose.framing = HttpReply::Framing::untilClose;
  devServer_.route("/stream.txt", untilClose);

  auto responses = send({request(http::verb::get, "/"), request(http::verb::get, "/main.js?v=3"),
                         request(http::verb::get, "/large.bin"), request(http::verb::get, "/missing.js"),
                         request(http::verb::head, "/main.js"), request(http::verb::get, "/stream.txt")});
  const Response& page = responses[0];
  EXPECT_EQ(page.result_int(), 200);
  // The tag goes directly after the opening head tag, ahead of everything else in the head.
  EXPECT_EQ(page.body(), "<!doctype html><html><head>" + clientTag + "<title>dev</title></head><body>dev</body></html>");
  // The tag adds 59 bytes, so the development server's own length would cut the page short.
  EXPECT_EQ(field(page, "Content-Length"), std::to_string(page.body().size())) << "counted again after the injection";
  EXPECT_EQ(field(page, "Content-Type"), "text/html");

  const Response& js = responses[1];
  EXPECT_EQ(js.result_int(), 200);
  EXPECT_EQ(js.body(), script) << "unchanged, even with \"<head>\" inside";
  EXPECT_EQ(field(js, "Content-Type"), "text/javascript");

  const Response& big = responses[2];
  ASSERT_EQ(big.body().size(), 3u * 1024 * 1024 + 17);
  bool same = true;
  // Stops at the first wrong byte, so a damaged body gives one failure instead of millions.
  for (std::size_t i = 0; i < big.body().size() && same; ++i) same = big.body()[i] == testsupport::HttpServer::patternByte(i);
  EXPECT_TRUE(same) << "every byte of a large body as sent";
  EXPECT_EQ(field(big, "Content-Length"), std::to_string(big.body().size()));

  EXPECT_EQ(responses[3].result_int(), 404);
  EXPECT_EQ(responses[3].body(), "no such module\n");
  EXPECT_EQ(responses[4].result_int(), 200);
  EXPECT_EQ(responses[4].body(), "") << "HEAD";
  EXPECT_EQ(responses[5].body(), "streamed until the end") << "a body without a length, sent on chunked";

  // The requests went out one at a time on one connection, so the server's records have the same
  // order as responses: 1 is the script with its query, 4 the HEAD.
  ASSERT_TRUE(devServer_.waitForRequests(6));
  EXPECT_EQ(devServer_.requests()[1].target, "/main.js?v=3");
  EXPECT_EQ(devServer_.requests()[4].method, "HEAD");
}

TEST_F(DevServerProxyTest, TheRequestPassesWithItsBodyButNeverTheHostsCookies) {
  devServer_.route("/api/items", HttpReply::text(201, "created"));
  auto post = request(http::verb::post, "/api/items?draft=1", R"({"name":"seven"})");
  post.set(http::field::content_type, "application/json");
  // The page's own origin goes in here, and further down the development server must see its own
  // origin and Host instead.
  post.set(http::field::origin, appOrigin());
  post.set("X-Requested-With", "gangway-test");
  // The browser's offer of gzip and br must not get through: in a compressed body there would be
  // no readable head tag to insert after.
  post.set(http::field::accept_encoding, "gzip, br");
  Response answer = send(post);
  EXPECT_EQ(answer.result_int(), 201);
  EXPECT_EQ(answer.body(), "created");

  ASSERT_TRUE(devServer_.waitForRequests(1));
  const HttpRequestRecord seen = devServer_.requests().front();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/items?draft=1");
  EXPECT_EQ(seen.body, R"({"name":"seven"})");
  EXPECT_EQ(seen.header("Content-Type").value_or("<none>"), "application/json");
  EXPECT_EQ(seen.header("X-Requested-With").value_or("<none>"), "gangway-test");
  EXPECT_EQ(seen.header("Host").value_or("<none>"), "127.0.0.1:" + std::to_string(devServer_.port()));
  // Dropping the last character of url("/") removes the slash, since an origin has no path.
  EXPECT_EQ(seen.header("Origin").value_or("<none>"), devServer_.url("/").substr(0, devServer_.url("/").size() - 1));
  // The field must be missing altogether: theme=dark is held back along with the host's two
  // cookies.
  EXPECT_EQ(seen.header("Cookie"), std::nullopt) << "the host's cookies stay with the host";
  EXPECT_EQ(seen.header("Accept-Encoding").value_or("<none>"), "identity") << "so that HTML can be rewritten";
  // Looks through every header, so a secret that was moved to another field would also be found.
  for (const auto& [name, value] : seen.headers) {
    EXPECT_EQ(value.find(deviceSecret), std::string::npos) << name;
    EXPECT_EQ(value.find(appSecret), std::string::npos) << name;
  }
}

TEST_F(DevServerProxyTest, TheAnswerKeepsTheApplicationOriginsSecurityHeaders) {
  // The development server sends headers that conflict with the host's own. Of its three cookies
  // two use the host's names, one of them behind a leading space, so the name has to be compared
  // without that space.
  devServer_.route("/", reply(200, "<p>dev</p>", "text/html; charset=utf-8")
                            .header("Access-Control-Allow-Origin", "*")
                            .header("Content-Security-Policy", "frame-ancestors *")
                            .header("Set-Cookie", "gangway_app=chosen-by-the-dev-server; Path=/")
                            .header("Set-Cookie", " gangway_session=x")
                            .header("Set-Cookie", "devtheme=dark; Path=/")
                            .header("Keep-Alive", "timeout=5")
                            .header("X-Dev-Server", "yes"));
  Response page = send(request(http::verb::get, "/"));
  EXPECT_EQ(page.body(), clientTag + "<p>dev</p>") << "no <head>: at the start";
  // The policy names the device port, not the application's, and takes the place of the
  // development server's "frame-ancestors *".
  EXPECT_EQ(field(page, "Content-Security-Policy"), "frame-ancestors http://127.0.0.1:" + std::to_string(device_));
  EXPECT_EQ(field(page, "Cross-Origin-Resource-Policy"), "same-origin");
  EXPECT_EQ(field(page, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(field(page, "Access-Control-Allow-Origin"), "<none>");
  EXPECT_EQ(field(page, "Keep-Alive"), "<none>") << "hop-by-hop";
  EXPECT_EQ(field(page, "X-Dev-Server"), "yes");
  // Counted because field() would show only the first of several cookies.
  EXPECT_EQ(page.count(http::field::set_cookie), 1u);
  EXPECT_EQ(field(page, "Set-Cookie"), "devtheme=dark; Path=/") << "never one under the host's names";
}

TEST_F(DevServerProxyTest, TheHostKeepsItsOwnPathsAndChecksComeFirst) {
  devServer_.route("/", HttpReply::text(200, "dev").header("Content-Type", "text/plain"));
  Response client = send(request(http::verb::get, "/__gangway/gangway.js"));
  EXPECT_EQ(client.result_int(), 200);
  EXPECT_NE(client.body().find("export"), std::string::npos) << "the client library, from the host";
  EXPECT_EQ(send(request(http::verb::get, "/__gangway/other")).result_int(), 404);

  // Each of the two requests differs from an accepted one in a single field, the missing cookie or
  // the foreign Host, so the 403 can only come from that field.
  auto withoutCookie = request(http::verb::get, "/");
  withoutCookie.erase(http::field::cookie);
  EXPECT_EQ(send(withoutCookie).result_int(), 403);
  auto otherHost = request(http::verb::get, "/");
  otherHost.set(http::field::host, "evil.example");
  EXPECT_EQ(send(otherHost).result_int(), 403);
  // The count covers the whole test, so it also shows that both /__gangway/ paths, the 404
  // included, were answered by the host.
  EXPECT_EQ(devServer_.requestCount(), 0u) << "a refused request never reaches the development server";
}

TEST_F(DevServerProxyTest, ADevelopmentServerThatDoesNotAnswerGivesA502Page) {
  // The server lives only inside the lambda: it gets a port and is destroyed on return, leaving a
  // port where nothing listens.
  const int port = [] {
    testsupport::HttpServer gone;
    return gone.port();
  }();
  stopHost();
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  startHost(url);
  // Both requests use one connection, so this also checks that the connection still works after
  // the first 502.
  auto responses = send({request(http::verb::get, "/"), request(http::verb::post, "/api", "x")});
  for (const Response& response : responses) {
    EXPECT_EQ(response.result_int(), 502);
    EXPECT_EQ(field(response, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(response.body().find("The development server at " + url + " does not answer."), std::string::npos)
        << response.body();
    EXPECT_EQ(field(response, "Cross-Origin-Resource-Policy"), "same-origin");
  }
}

TEST_F(DevServerProxyTest, TheDevelopmentServersOwnWebSocketPassesThrough) {
  EchoSocketServer echo;
  stopHost();
  startHost("http://localhost:" + std::to_string(echo.port()) + "/base/");
  net::io_context io;
  websocket::stream<net::ip::tcp::socket> ws(io);
  ws.next_layer().connect({net::ip::make_address_v4("127.0.0.1"), app_});
  // Supplies the application's origin and the host's cookies with the upgrade; the next test shows
  // that one lacking the application cookie gets a 403.
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& upgrade) {
    upgrade.set(http::field::origin, appOrigin());
    upgrade.set(http::field::cookie, bothCookies());
    upgrade.set(http::field::sec_websocket_protocol, "dev-hmr");
  }));
  websocket::response_type handshake;
  ws.handshake(handshake, "127.0.0.1:" + std::to_string(app_), "/hmr?token=abc");
  EXPECT_EQ(std::string(handshake[http::field::sec_websocket_protocol]), "dev-hmr");
  for (const std::string& text : std::vector<std::string>{"ping", std::string(100000, 'x')}) {
    ws.write(net::buffer(text));
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), text);
  }
  beast::error_code closed;
  // close() sends a close frame and waits for the peer's, so success means the frames crossed the
  // proxy in both directions.
  ws.close(websocket::close_code::normal, closed);
  EXPECT_FALSE(closed) << "the close handshake passes through too: " << closed.message();

  // Comes after the close because upgrade() joins the echo thread, which until then would still be
  // waiting for a message.
  const auto& seen = echo.upgrade();
  // "/base/" loses its trailing slash and "/hmr?token=abc" is appended, so no double slash arises.
  EXPECT_EQ(std::string(seen.target()), "/base/hmr?token=abc") << "behind the address's path";
  EXPECT_EQ(std::string(seen[http::field::host]), "localhost:" + std::to_string(echo.port()));
  EXPECT_EQ(std::string(seen[http::field::origin]), "http://localhost:" + std::to_string(echo.port()));
  EXPECT_EQ(seen.count(http::field::cookie), 0u);
}

TEST_F(DevServerProxyTest, AnUpgradeWithoutTheCookieIsRefusedBeforeTheDevelopmentServer) {
  // Written out by hand with a correct Host and Origin but only the gangway_session cookie: that
  // one alone does not open the application's origin.
  const std::string raw = "GET /hmr HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app_) + "\r\nOrigin: " + appOrigin() +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nCookie: gangway_session=" + deviceSecret +
                          "\r\n\r\n";
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect({net::ip::make_address_v4("127.0.0.1"), app_});
  net::write(socket, net::buffer(raw));
  beast::flat_buffer buffer;
  Response response;
  http::read(socket, buffer, response);
  EXPECT_EQ(response.result_int(), 403);
  EXPECT_EQ(devServer_.requestCount(), 0u);
}

}  // namespace
}  // namespace host
