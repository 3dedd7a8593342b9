// The web host's two origins, in process: the host page's (the device) and
// the application's, each with its own listener, secret and cookie, and
// what each one serves and accepts. Requests are written by hand, so that
// repeated headers reach the server as sent.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "bridge/Bridge.h"
#include "bridge/BridgeJson.h"
#include "host/WebServer.h"
#include "tests/support/TempDir.h"

namespace host {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

// Different fill characters let the tests tell which secret appears in an answer or cookie, and
// make a mix-up between the two visible.
const std::string deviceSecret(64, '5');
const std::string appSecret(64, '7');

// A parsed answer. The status stays 0 when the server closes without sending a full status line,
// so a comparison with a real code fails instead of throwing.
struct Response {
  int status = 0;
  std::string head, body;
  // Finds the name in a lowercased copy but cuts the value from the original, whose offsets are
  // the same because each character is replaced by one. The leading line break in the key keeps a
  // name from matching inside another header. If a header repeats, the first one is returned.
  std::string header(const std::string& name) const {
    std::string lowerHead = head, key = "\r\n" + name + ": ";
    for (auto* text : {&lowerHead, &key})
      for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = lowerHead.find(key);
    if (at == std::string::npos) return "<none>";
    std::size_t start = at + key.size();
    // The last header has no line break after it, since the head is cut before the blank line.
    // find() then gives npos and substr() takes the rest of the text.
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// One request as raw text ("Connection: close" is added), the whole answer.
Response roundTrip(std::uint16_t port, const std::string& requestHead, const std::string& body = "") {
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect({net::ip::make_address_v4("127.0.0.1"), port});
  // The caller's head must end with a line break and without the blank line, because two more
  // headers and the blank line are added here.
  std::string text = requestHead + "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  net::write(socket, net::buffer(text));
  std::string answer;
  beast::error_code error;
  // Reads until the server closes, which is why the request asks for "Connection: close". The end
  // of the stream is reported as an error, so the error is expected and not checked.
  net::read(socket, net::dynamic_buffer(answer), error);
  Response response;
  std::size_t split = answer.find("\r\n\r\n");
  response.head = answer.substr(0, split);
  response.body = split == std::string::npos ? "" : answer.substr(split + 4);
  // In "HTTP/1.1 200 OK" the version and the space take 9 characters, so the three digits start at
  // offset 9.
  if (answer.size() > 12) response.status = std::stoi(answer.substr(9, 3));
  return response;
}

// Runs a bridge without plugins behind a real WebServer and keeps the ports of both origins. Its
// one system action, "ping", counts its runs, so a test can tell an action that was refused from
// one that ran.
class WebOriginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("public/index.html", "<html><head></head><body>app</body></html>");
    bridge_ = std::make_unique<bridge::Bridge>(bridge::AppConfiguration{}, std::vector<bridge::PluginFactory>{});
    bridge_->loadPlugins(nullptr);
    bridge_->router().systemActions().add("ping", [this](const bridge::BridgeObject&, bridge::SystemActions::Done done) {
      ++pings_;
      std::move(done).run(std::nullopt, std::nullopt);
    });
    WebServerSettings settings;
    settings.publicDirectory = dir_ / "public";
    settings.sessionSecret = deviceSecret;
    settings.controlToken = std::string(64, 'c');
    settings.applicationSecret = appSecret;
    server_ = std::make_unique<WebServer>(bridge_->router(), std::move(settings));
    auto port = server_->listen();
    // A fatal failure here leaves SetUp early, but gtest still calls TearDown, which therefore
    // checks both pointers.
    ASSERT_TRUE(port) << port.error();
    device_ = *port;
    // Read only after listen(), when the application's listener has its port too.
    app_ = server_->applicationGuard().port();
    server_->start();
  }
  void TearDown() override {
    // The server goes first, since it works on the bridge's router, which is shut down after it.
    if (server_) server_->stop();
    if (bridge_) bridge_->router().shutdown();
  }
  // Each line in extra must end with its own line break. The Host header is already written here,
  // so a Host in extra becomes the second one.
  static std::string get(const std::string& path, std::uint16_t port, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra;
  }
  std::string deviceCookie() const { return "Cookie: gangway_session=" + deviceSecret + "\r\n"; }
  // What the browser sends to either port: both cookies.
  std::string bothCookies() const { return "Cookie: gangway_session=" + deviceSecret + "; gangway_app=" + appSecret + "\r\n"; }
  std::string origin(std::uint16_t port) const { return "http://127.0.0.1:" + std::to_string(port); }

  // The first answer to a system action over a WebSocket of that origin.
  std::string systemAnswer(std::uint16_t port, const std::string& cookie) {
    net::io_context io;
    websocket::stream<net::ip::tcp::socket> ws(io);
    ws.next_layer().connect({net::ip::make_address_v4("127.0.0.1"), port});
    // The handshake must carry an Origin as well as the cookie, because the guard refuses an
    // upgrade without one. A refused handshake throws and fails the test.
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
      request.set(beast::http::field::origin, origin(port));
      request.set(beast::http::field::cookie, cookie);
    }));
    ws.handshake("127.0.0.1:" + std::to_string(port), WebServer::bridgePath);
    beast::flat_buffer buffer;
    ws.read(buffer);  // "ready"
    ws.write(net::buffer(std::string(R"({"type":"system","id":1,"action":"ping"})")));
    // read() appends to the buffer, so without this the returned text would begin with the "ready"
    // message.
    buffer.clear();
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }

  // Members are destroyed in reverse order: the server before the bridge whose router it refers
  // to, and the directory with the served files last.
  testsupport::TempDir dir_;
  std::unique_ptr<bridge::Bridge> bridge_;
  std::unique_ptr<WebServer> server_;
  std::uint16_t device_ = 0, app_ = 0;
  std::atomic<int> pings_{0};
};

TEST_F(WebOriginsTest, ARequestThatRepeatsAHeaderTheChecksReadIsRefusedWith400) {
  struct Row {
    const char* reason;
    std::string extra;
    int status;
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(device_) + "\r\n";
  const Row rows[] = {
      {"each header once", deviceCookie(), 200},
      {"Host twice, the right one first", deviceCookie() + "Host: evil.example\r\n", 400},
      {"Host twice, the same", deviceCookie() + host, 400},
      {"Origin twice, the right one first",
       deviceCookie() + "Origin: " + origin(device_) + "\r\nOrigin: http://evil.example\r\n", 400},
      {"Authorization twice", deviceCookie() + "Authorization: Bearer a\r\nAuthorization: Bearer b\r\n", 400},
      {"Sec-Fetch-Site twice", deviceCookie() + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: same-site\r\n", 400},
  };
  for (const Row& row : rows) {
    // The first row shows that this path answers 200 with these credentials, so a 400 in the
    // others comes from the repeated header alone.
    Response response = roundTrip(device_, get("/__gangway/host.js", device_, row.extra));
    EXPECT_EQ(response.status, row.status) << row.reason;
    // Checked on the refusals too: the policy header must not be limited to successful answers.
    EXPECT_EQ(response.header("Cross-Origin-Resource-Policy"), "same-origin") << row.reason;
  }
  Response twice = roundTrip(app_, get("/index.html", app_, bothCookies() + "Host: 127.0.0.1:" + std::to_string(app_) + "\r\n"));
  EXPECT_EQ(twice.status, 400) << "the application's origin too";
}

// The status tells which step answered: 403 means the cookie did not admit the request, 404 that
// it was admitted but this origin has nothing at that path.
TEST_F(WebOriginsTest, EachOriginServesOnlyItsOwnFilesWithItsOwnCookie) {
  struct Row {
    const char* reason;
    bool onDevice;
    std::string path;
    std::string cookie;
    int status;
  };
  const Row rows[] = {
      {"host page", true, "/__gangway/", deviceCookie(), 200},
      {"testing entry", true, "/__gangway/testing.js", deviceCookie(), 200},
      {"client on the device", true, "/__gangway/gangway.js", deviceCookie(), 200},
      {"the application is not on the device's origin", true, "/index.html", deviceCookie(), 404},
      {"the device's root leads to the host page", true, "/", deviceCookie(), 303},
      {"the application's cookie on the device", true, "/__gangway/", "Cookie: gangway_app=" + appSecret + "\r\n", 403},
      {"the application", false, "/index.html", bothCookies(), 200},
      {"client on the application's origin", false, "/__gangway/gangway.js", bothCookies(), 200},
      {"no host page there", false, "/__gangway/", bothCookies(), 404},
      {"no testing entry there", false, "/__gangway/testing.js", bothCookies(), 404},
      {"no host script there", false, "/__gangway/host.js", bothCookies(), 404},
      {"no device settings there", false, "/__gangway/device.json", bothCookies(), 404},
      {"the device's cookie alone", false, "/index.html", deviceCookie(), 403},
      {"the device's secret under the application's name", false, "/index.html",
       "Cookie: gangway_app=" + deviceSecret + "\r\n", 403},
  };
  for (const Row& row : rows) {
    std::uint16_t port = row.onDevice ? device_ : app_;
    Response response = roundTrip(port, get(row.path, port, row.cookie));
    EXPECT_EQ(response.status, row.status) << row.reason;
    // Holds for error answers as well as pages: no body may contain either secret.
    EXPECT_EQ(response.body.find(deviceSecret), std::string::npos) << row.reason;
    EXPECT_EQ(response.body.find(appSecret), std::string::npos) << row.reason;
  }
  // Only the host page's origin frames the application; nothing frames the host page.
  EXPECT_EQ(roundTrip(app_, get("/index.html", app_, bothCookies())).header("Content-Security-Policy"),
            "frame-ancestors " + origin(device_));
  EXPECT_EQ(roundTrip(device_, get("/__gangway/", device_, deviceCookie())).header("X-Frame-Options"), "DENY");
}

// Follows the frame's way in: the host page posts for an address, the frame opens it once, and the
// answer trades the ticket for the application's cookie and redirects to "/", so the token leaves
// the address.
TEST_F(WebOriginsTest, TheHostPageGetsItsFrameInWithAOneTimeTicket) {
  EXPECT_EQ(roundTrip(device_, "POST /__gangway/frame HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(device_) + "\r\n").status,
            403);
  // The cookie is good here, so 405 concerns the method: an address is handed out only for a POST.
  EXPECT_EQ(roundTrip(device_, get("/__gangway/frame", device_, deviceCookie())).status, 405);
  Response ticket = roundTrip(device_, "POST /__gangway/frame HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(device_) +
                                          "\r\nOrigin: " + origin(device_) + "\r\n" + deviceCookie());
  ASSERT_EQ(ticket.status, 200);
  auto parsed = bridge::parseJson(ticket.body);
  ASSERT_TRUE(parsed && parsed->asObject());
  const std::string url = *parsed->asObject()->find("url")->asString();
  const std::string prefix = origin(app_) + "/?token=";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  // Drops scheme, host and port, which leaves "/?token=" and the ticket as the target of the raw
  // request.
  const std::string path = url.substr(origin(app_).size());
  EXPECT_EQ(url.find(deviceSecret), std::string::npos);
  EXPECT_EQ(url.find(appSecret), std::string::npos);

  // The two origins differ only by port, which a browser calls "same-site". No cookie is sent, so
  // the ticket alone has to admit the request.
  Response entered = roundTrip(app_, get(path, app_, "Sec-Fetch-Site: same-site\r\n"));
  EXPECT_EQ(entered.status, 303);
  EXPECT_EQ(entered.header("Location"), "/");
  EXPECT_EQ(entered.header("Set-Cookie"), "gangway_app=" + appSecret + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(roundTrip(app_, get(path, app_)).status, 403) << "used once";
}

TEST_F(WebOriginsTest, OnlyTheDevicesConnectionMaySendSystemActions) {
  EXPECT_EQ(systemAnswer(device_, "gangway_session=" + deviceSecret),
            R"({"type":"resolve","id":1,"data":null,"keepAlive":false})");
  // The application's connection is accepted and gets its answer under the same id; only the
  // system action is rejected.
  EXPECT_EQ(systemAnswer(app_, "gangway_app=" + appSecret),
            R"({"type":"reject","id":1,"error":{"message":"System actions are accepted only from the device (the host page), not from the application"}})");
  // Two pings were sent and one ran, so the rejected one never reached the handler.
  EXPECT_EQ(pings_.load(), 1);
  // Neither origin's bridge takes the other's cookie or Origin.
  const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  // Both cookies are present, so only the Origin of the other port can cause this refusal. The
  // next request turns it round: the Origin is right and the application's cookie is absent.
  EXPECT_EQ(roundTrip(device_, get("/__gangway/bridge", device_, upgrade + "Origin: " + origin(app_) + "\r\n" + bothCookies())).status,
            403);
  EXPECT_EQ(roundTrip(app_, get("/__gangway/bridge", app_, upgrade + "Origin: " + origin(app_) + "\r\n" + deviceCookie())).status,
            403);
}

}  // namespace
}  // namespace host
