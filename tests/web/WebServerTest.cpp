// The web transport end to end, in process: a bridge with a test plugin
// behind a real WebServer on loopback, driven by real WebSocket clients.
#include "host/WebServer.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "bridge/Bridge.h"
#include "bridge/BridgeJson.h"
#include "tests/support/TempDir.h"

namespace host {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using bridge::BridgeCallPtr;
using bridge::BridgeObject;
using bridge::ReturnType;

// Shared by both ends: start() gives it to the server, and each Client sends it in its cookie.
const std::string secret(64, '5');

// Offers answers of a chosen size: blob returns `size` letters (16 by default), and echo returns
// the string it was given. Both resolve before the handler returns.
class TestPlugin : public bridge::NativePlugin {
 public:
  TestPlugin() : NativePlugin("TestPlugin", "Test") {
    setMethods({
        {{"blob", ReturnType::promise},
         [](const BridgeCallPtr& call) {
           call->resolve(BridgeObject{{"data", std::string(static_cast<std::size_t>(call->getInt("size", 16)), 'A')}});
         }},
        {{"echo", ReturnType::promise},
         [](const BridgeCallPtr& call) { call->resolve(BridgeObject{{"value", call->getString("value", "")}}); }},
    });
  }
};

// A blocking client, connected and past the handshake once constructed. Connection errors are
// thrown, except in readUntilClosed(), where they end the loop.
class Client {
 public:
  explicit Client(std::uint16_t port) : ws_(io_) {
    auto& socket = beast::get_lowest_layer(ws_);
    socket.connect(net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    // The decorator runs on the handshake request and adds the headers a browser would send by
    // itself: the page's origin and the session cookie.
    ws_.set_option(websocket::stream_base::decorator([port](websocket::request_type& request) {
      request.set(beast::http::field::origin, "http://127.0.0.1:" + std::to_string(port));
      request.set(beast::http::field::cookie, "gangway_session=" + secret);
    }));
    // Beast refuses messages over 16 MiB by default, which the 48 MiB answer below would exceed.
    ws_.read_message_max(std::size_t(512) << 20);
    ws_.handshake("127.0.0.1:" + std::to_string(port), WebServer::bridgePath);
    // The server speaks first. Taking its "ready" message here means that the next read() returns
    // the answer to a call.
    auto ready = read();
    EXPECT_NE(ready.find("\"type\":\"ready\""), std::string::npos);
  }
  // Only writes the request. Reading is left to the test, which can therefore let answers pile up.
  void call(int id, const std::string& method, const BridgeObject& options) {
    ws_.write(net::buffer(bridge::toJson(
        BridgeObject{{"type", "call"}, {"id", id}, {"plugin", "Test"}, {"method", method}, {"options", options}})));
  }
  std::string read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
  // Reads until the connection ends; the number of messages read.
  int readUntilClosed() {
    int count = 0;
    beast::error_code error;
    for (;;) {
      beast::flat_buffer buffer;
      ws_.read(buffer, error);
      // A clean close and a broken connection both end up here; a message cut off halfway is not
      // counted.
      if (error) return count;
      ++count;
    }
  }
  // A small buffer fills up quickly, so a client that does not read soon holds up the server's
  // writes.
  void setReceiveBuffer(int bytes) {
    beast::get_lowest_layer(ws_).set_option(net::socket_base::receive_buffer_size(bytes));
  }

 private:
  // Must be declared before ws_, which is constructed from it and has to be destroyed first.
  net::io_context io_;
  websocket::stream<net::ip::tcp::socket> ws_;
};

class WebServerTest : public ::testing::Test {
 protected:
  // Puts a page, a bridge with the test plugin and a listening server in place. The directory and
  // both credentials are overwritten; the caller's other settings, such as limits and piece size,
  // are kept. The port is known only after listen(), so clients are made after this returns.
  void start(WebServerSettings settings) {
    dir_.write("public/index.html", "<html><head></head></html>");
    bridge_ = std::make_unique<bridge::Bridge>(bridge::AppConfiguration{},
                                               std::vector<bridge::PluginFactory>{[] { return std::make_shared<TestPlugin>(); }});
    bridge_->loadPlugins(nullptr);
    settings.publicDirectory = dir_ / "public";
    settings.sessionSecret = secret;
    settings.controlToken = std::string(64, 'c');
    server_ = std::make_unique<WebServer>(bridge_->router(), std::move(settings));
    auto port = server_->listen();
    ASSERT_TRUE(port) << port.error();
    port_ = *port;
    server_->start();
  }
  void TearDown() override {
    // The server goes first because it was given the bridge's router. The null checks cover a test
    // that ended before start() had built everything.
    if (server_) server_->stop();
    server_.reset();
    if (bridge_) bridge_->router().shutdown();
  }

  testsupport::TempDir dir_;
  std::unique_ptr<bridge::Bridge> bridge_;
  std::unique_ptr<WebServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(WebServerTest, ALargeAnswerNeverStallsTheAnswersOfOtherConnections) {
  WebServerSettings settings;
  // At 256 KiB a piece, the 48 MiB answer takes 192 pieces, which leaves many points where other
  // connections can get their turn.
  settings.writePieceBytes = 256 * 1024;
  start(settings);
  constexpr std::int64_t size = 48 << 20;
  Client slow(port_);
  slow.setReceiveBuffer(64 * 1024);
  slow.call(1, "blob", BridgeObject{{"size", size}});  // and does not read for a while

  Client quick(port_);
  // Each round waits for its answer while the large one is still unread, so a server stuck on the
  // slow client would hang here.
  for (int i = 0; i < 50; ++i) {
    quick.call(i, "echo", BridgeObject{{"value", "v" + std::to_string(i)}});
    EXPECT_EQ(quick.read(), "{\"type\":\"resolve\",\"id\":" + std::to_string(i) + ",\"data\":{\"value\":\"v" +
                                std::to_string(i) + "\"},\"keepAlive\":false}");
  }
  // The large answer arrives whole, as one message, written in pieces.
  std::string answer = slow.read();
  const std::string head = "{\"type\":\"resolve\",\"id\":1,\"data\":{\"data\":\"";
  const std::string tail = "\"},\"keepAlive\":false}";
  // Fatal on purpose: with a shorter answer, the subtraction in the tail check could wrap around.
  ASSERT_EQ(answer.size(), head.size() + static_cast<std::size_t>(size) + tail.size());
  EXPECT_EQ(answer.substr(0, head.size()), head);
  EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail);
  // The first character other than A must be where the tail begins, which proves the whole payload
  // without building a second 48 MiB string.
  EXPECT_EQ(answer.find_first_not_of('A', head.size()), head.size() + static_cast<std::size_t>(size));
  // Answers on the same connection keep their order.
  slow.call(2, "echo", BridgeObject{{"value", "after"}});
  EXPECT_EQ(slow.read(), "{\"type\":\"resolve\",\"id\":2,\"data\":{\"value\":\"after\"},\"keepAlive\":false}");
  // A large incoming message is taken off the I/O thread and still handled.
  const std::string value(3 << 20, 'z');
  slow.call(3, "echo", BridgeObject{{"value", value}});
  EXPECT_EQ(slow.read(), "{\"type\":\"resolve\",\"id\":3,\"data\":{\"value\":\"" + value + "\"},\"keepAlive\":false}");
}

TEST_F(WebServerTest, ABrowserThatStopsReadingIsDisconnectedInsteadOfGrowingMemory) {
  WebServerSettings settings;
  // With 200 calls the count limit of 1000 is out of reach, so the byte limit decides: 16 unsent
  // answers of 256 KiB plus their JSON wrapping already exceed 4 MiB.
  settings.sendLimits = {4u << 20, 1000};
  start(settings);
  Client stalled(port_);
  stalled.setReceiveBuffer(64 * 1024);
  constexpr int calls = 200;  // 200 answers of 256 KiB: far more than the socket buffers and the limit
  for (int i = 0; i < calls; ++i) stalled.call(i, "blob", BridgeObject{{"size", 256 * 1024}});
  // Wait until every answer has been produced (queued, or dropped with the
  // closed connection), however slow the machine, then read what made it out.
  ASSERT_TRUE(bridge_->router().waitUntilNoOpenCalls(std::chrono::seconds(60)));
  // Some answers may have reached the socket buffers before the cut. Fewer than 200 shows that the
  // rest were dropped and the connection ended.
  int received = stalled.readUntilClosed();
  EXPECT_LT(received, calls);
  // The server goes on serving others.
  Client other(port_);
  other.call(7, "echo", BridgeObject{{"value", "still here"}});
  EXPECT_EQ(other.read(), "{\"type\":\"resolve\",\"id\":7,\"data\":{\"value\":\"still here\"},\"keepAlive\":false}");
}

TEST_F(WebServerTest, ManyConnectionsAtOnceEachGetTheirOwnAnswers) {
  start({});
  constexpr int clients = 24;
  std::vector<std::future<bool>> results;
  for (int c = 0; c < clients; ++c)
    results.push_back(std::async(std::launch::async, [this, c] {
      Client client(port_);
      for (int i = 0; i < 20; ++i) {
        // Call ids 0 to 19 repeat on every connection, so the value carries the client number too:
        // "3-7" can only belong to client 3, and an answer sent to the wrong connection is
        // noticed.
        std::string value = std::to_string(c) + "-" + std::to_string(i);
        client.call(i, "echo", BridgeObject{{"value", value}});
        // The closing quote is part of the search, so "1-1" does not match an answer holding
        // "1-10".
        if (client.read().find("\"value\":\"" + value + "\"") == std::string::npos) return false;
      }
      return true;
    }));
  // get() waits for each client and rethrows what its thread threw, such as a refused connection,
  // so that fails the test as well.
  for (auto& result : results) EXPECT_TRUE(result.get());
}

}  // namespace
}  // namespace host
