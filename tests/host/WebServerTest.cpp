// The web transport end to end, in process: a bridge with a test plugin
// behind a real WebServer on loopback, driven by real WebSocket clients.
#include "host/WebServer.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "bridge/Bridge.h"
#include "bridge/BridgeJson.h"
#include "bridge/BridgeLog.h"
#include "tests/support/TempDir.h"

namespace host {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using bridge::BridgeCallPtr;
using bridge::BridgeObject;
using bridge::ReturnType;

const std::string secret(64, '5');

// What the test plugin has produced, for tests of backpressure.
std::atomic<int> blobsMade{0};
std::atomic<int> chunksMade{0};

// A call that waits for room it never gets (less than 0 bytes held), as a
// chunked read does for a browser that stops reading: entered once it
// waits, returned with what the wait answered.
struct Waiter {
  std::promise<void> entered;
  std::promise<bool> returned;
};
std::shared_ptr<Waiter> waiter;

class TestPlugin : public bridge::NativePlugin {
 public:
  TestPlugin() : NativePlugin("TestPlugin", "Test") {
    setMethods({
        {{"blob", ReturnType::promise},
         [](const BridgeCallPtr& call) {
           ++blobsMade;
           call->resolve(BridgeObject{{"data", std::string(static_cast<std::size_t>(call->getInt("size", 16)), 'A')}});
         }},
        // Answers `count` chunks of `size` bytes, each when the connection
        // has room, as the filesystem's chunked read does.
        {{"stream", ReturnType::callback},
         [](const BridgeCallPtr& call) {
           const auto count = call->getInt("count", 1), size = call->getInt("size", 16);
           call->setKeepAlive(true);
           for (std::int64_t i = 0; i < count; ++i) {
             if (!call->waitForRoom(2 * static_cast<std::size_t>(size))) return;
             ++chunksMade;
             call->resolve(BridgeObject{{"data", std::string(static_cast<std::size_t>(size), 'C')}});
           }
           call->setKeepAlive(false);
           call->resolve();
         }},
        {{"waitForever", ReturnType::promise},
         [](const BridgeCallPtr& call) {
           auto current = waiter;
           current->entered.set_value();
           current->returned.set_value(call->waitForRoom(0));
           call->resolve();
         }},
        {{"echo", ReturnType::promise},
         [](const BridgeCallPtr& call) { call->resolve(BridgeObject{{"value", call->getString("value", "")}}); }},
    });
  }
};

class Client {
 public:
  explicit Client(std::uint16_t port) : ws_(io_) {
    auto& socket = beast::get_lowest_layer(ws_);
    socket.connect(net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([port](websocket::request_type& request) {
      request.set(beast::http::field::origin, "http://127.0.0.1:" + std::to_string(port));
      request.set(beast::http::field::cookie, "gangway_session=" + secret);
    }));
    ws_.read_message_max(std::size_t(512) << 20);
    ws_.handshake("127.0.0.1:" + std::to_string(port), WebServer::bridgePath);
    auto ready = read();
    EXPECT_NE(ready.find("\"type\":\"ready\""), std::string::npos);
  }
  void sendText(const std::string& text) { ws_.write(net::buffer(text)); }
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
      if (error) return count;
      ++count;
    }
  }
  void setReceiveBuffer(int bytes) {
    beast::get_lowest_layer(ws_).set_option(net::socket_base::receive_buffer_size(bytes));
  }

 private:
  net::io_context io_;
  websocket::stream<net::ip::tcp::socket> ws_;
};

class WebServerTest : public ::testing::Test {
 protected:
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
    if (server_) server_->stop();
    server_.reset();
    if (bridge_) bridge_->router().shutdown();
  }

  testsupport::TempDir dir_;
  std::unique_ptr<bridge::Bridge> bridge_;
  std::unique_ptr<WebServer> server_;
  std::uint16_t port_ = 0;
};

// A worker waiting for room on a connection while the server is stopped and
// destroyed (the router lives on): stop() releases it and it never touches
// the session or the server's state afterwards (run under the sanitizers,
// a use after free shows here).
TEST_F(WebServerTest, StoppingTheServerReleasesACallWaitingForRoomBeforeTheServerGoes) {
  start({});
  waiter = std::make_shared<Waiter>();
  auto entered = waiter->entered.get_future();
  auto returned = waiter->returned.get_future();
  Client client(port_);
  client.call(1, "waitForever", BridgeObject{});
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  server_->stop();
  server_.reset();
  ASSERT_EQ(returned.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the wait outlived the server";
  EXPECT_FALSE(returned.get()) << "a stopped server has no room to offer";
  // The call answers into a connection that has gone, and the router goes on.
  EXPECT_TRUE(bridge_->router().waitUntilNoOpenCalls(std::chrono::seconds(10)));
}

// A control request whose system action answers (or lets its completion
// go) only after the server has stopped and gone: the late answer touches
// nothing of the server, and the request's connection is closed with it.
TEST_F(WebServerTest, AControlRequestAnsweredAfterTheServerWentTouchesNothingOfIt) {
  struct Row {
    bool run;
    const char* reason;
  };
  const Row rows[] = {
      {true, "the completion runs late"},
      {false, "the completion is dropped late, unrun"},
  };
  for (const Row& row : rows) {
    start({});
    std::mutex mutex;
    std::optional<bridge::SystemActions::Done> held;
    std::promise<void> entered;
    bridge_->router().systemActions().add("openUrl", [&](const BridgeObject&, bridge::SystemActions::Done done) {
      std::lock_guard lock(mutex);
      held.emplace(std::move(done));
      entered.set_value();
    });
    std::thread client([port = port_] {
      net::io_context io;
      beast::tcp_stream stream(io);
      stream.expires_after(std::chrono::seconds(20));
      beast::error_code error;
      stream.connect(net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), error);
      beast::http::request<beast::http::string_body> request{beast::http::verb::post, WebServer::openUrlPath, 11};
      request.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
      request.set(beast::http::field::authorization, "Bearer " + std::string(64, 'c'));
      request.set(beast::http::field::content_type, "application/json");
      request.body() = R"({"url":"gangway://late"})";
      request.prepare_payload();
      if (!error) beast::http::write(stream, request, error);
      beast::flat_buffer buffer;
      beast::http::response<beast::http::string_body> response;
      if (!error) beast::http::read(stream, buffer, response, error);
      EXPECT_TRUE(error) << "the server went before the action answered: no answer comes";
    });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << row.reason;
    server_->stop();
    server_.reset();
    {
      std::lock_guard lock(mutex);
      if (row.run) std::move(*held).run(std::nullopt, std::nullopt);
      held.reset();
    }
    client.join();
    bridge_->router().shutdown();
    bridge_.reset();
  }
}

TEST_F(WebServerTest, ALargeAnswerNeverStallsTheAnswersOfOtherConnections) {
  WebServerSettings settings;
  settings.writePieceBytes = 256 * 1024;
  start(settings);
  constexpr std::int64_t size = 48 << 20;
  Client slow(port_);
  slow.setReceiveBuffer(64 * 1024);
  slow.call(1, "blob", BridgeObject{{"size", size}});  // and does not read for a while

  Client quick(port_);
  for (int i = 0; i < 50; ++i) {
    quick.call(i, "echo", BridgeObject{{"value", "v" + std::to_string(i)}});
    EXPECT_EQ(quick.read(), "{\"type\":\"resolve\",\"id\":" + std::to_string(i) + ",\"data\":{\"value\":\"v" +
                                std::to_string(i) + "\"},\"keepAlive\":false}");
  }
  // The large answer arrives whole, as one message, written in pieces.
  std::string answer = slow.read();
  const std::string head = "{\"type\":\"resolve\",\"id\":1,\"data\":{\"data\":\"";
  const std::string tail = "\"},\"keepAlive\":false}";
  ASSERT_EQ(answer.size(), head.size() + static_cast<std::size_t>(size) + tail.size());
  EXPECT_EQ(answer.substr(0, head.size()), head);
  EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail);
  EXPECT_EQ(answer.find_first_not_of('A', head.size()), head.size() + static_cast<std::size_t>(size));
  // Answers on the same connection keep their order.
  slow.call(2, "echo", BridgeObject{{"value", "after"}});
  EXPECT_EQ(slow.read(), "{\"type\":\"resolve\",\"id\":2,\"data\":{\"value\":\"after\"},\"keepAlive\":false}");
  // A large incoming message is taken off the I/O thread and still handled.
  const std::string value(3 << 20, 'z');
  slow.call(3, "echo", BridgeObject{{"value", value}});
  EXPECT_EQ(slow.read(), "{\"type\":\"resolve\",\"id\":3,\"data\":{\"value\":\"" + value + "\"},\"keepAlive\":false}");
}

// Backpressure: a browser that reads nothing gets no further calls read
// (they wait in its socket), even in a burst, so the host builds only about
// a budget's worth of answers for it; after the stall time it is disconnected and its calls
// end, and everyone else is still served.
TEST_F(WebServerTest, ABrowserThatReadsNothingHoldsOnlyItsBudgetAndIsDisconnectedAfterTheStallTime) {
  std::mutex logMutex;
  std::condition_variable logged;
  std::vector<std::string> lines;
  auto previous = bridge::BridgeLog::setSink([&](const std::string& line) {
    std::lock_guard lock(logMutex);
    lines.push_back(line);
    logged.notify_all();
  });
  WebServerSettings settings;
  settings.sendLimits.budgetBytes = 4u << 20;
  settings.stallTime = std::chrono::milliseconds(1000);
  start(settings);
  Client stalled(port_);
  stalled.setReceiveBuffer(64 * 1024);
  constexpr int calls = 200, size = 256 * 1024;  // 50 MiB of answers, far past the budget and the socket buffers
  blobsMade = 0;
  chunksMade = 0;
  // An open stream, to be ended with the connection.
  stalled.call(1000, "stream", BridgeObject{{"count", 100000}, {"size", size}});
  // A burst: every call is in the host's socket at once. It reads a few,
  // then waits while their answers are built, and stops once they fill the
  // budget; the rest wait in the socket.
  for (int i = 0; i < calls; ++i) stalled.call(i, "blob", BridgeObject{{"size", size}});
  {
    std::unique_lock lock(logMutex);
    // (Other lines may follow it: the stream dropped with its connection.)
    const std::string stall = "gangway-host: a browser has taken nothing for 1000 ms; its connection is closed\n";
    EXPECT_TRUE(logged.wait_for(lock, std::chrono::seconds(20),
                                [&] { return std::find(lines.begin(), lines.end(), stall) != lines.end(); }))
        << testing::PrintToString(lines);
  }
  bridge::BridgeLog::setSink(previous);
  // The budget, what the sockets hold (a few MiB on loopback) and the
  // answers being built when it filled.
  EXPECT_LT(blobsMade, calls);
  EXPECT_LE((static_cast<long>(blobsMade) + chunksMade) * size, (4l << 20) + (12l << 20) + 5 * size);
  // Its calls end with it: the stream stops and nothing is left open.
  EXPECT_TRUE(bridge_->router().waitUntilNoOpenCalls(std::chrono::seconds(10)));
  int made = chunksMade;
  EXPECT_LT(stalled.readUntilClosed(), calls);
  EXPECT_EQ(chunksMade, made);
  Client other(port_);
  other.call(7, "echo", BridgeObject{{"value", "still here"}});
  EXPECT_EQ(other.read(), "{\"type\":\"resolve\",\"id\":7,\"data\":{\"value\":\"still here\"},\"keepAlive\":false}");
}

// 24 answers of 16 MiB are more than the hard limit of a queue (320 MiB):
// a reader that keeps reading gets every one of them, none is refused.
TEST_F(WebServerTest, AReaderThatKeepsReadingGetsEveryAnswerOfManyLargeReads) {
  start({});
  Client client(port_);
  client.setReceiveBuffer(256 * 1024);
  constexpr int calls = 24;
  constexpr std::int64_t size = 16 << 20;
  for (int i = 0; i < calls; ++i) client.call(i, "blob", BridgeObject{{"size", size}});
  const std::string head = "\",\"keepAlive\":false}";
  std::set<int> answered;
  for (int i = 0; i < calls; ++i) {
    std::string answer = client.read();
    ASSERT_GT(answer.size(), static_cast<std::size_t>(size)) << answer.substr(0, 200);
    auto idAt = answer.find("\"id\":");
    ASSERT_NE(idAt, std::string::npos);
    answered.insert(std::stoi(answer.substr(idAt + 5)));
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(calls));
}

// A chunked read over a slow reader runs at the reader's pace: it is never
// more than the budget and the socket buffers ahead of what was read.
TEST_F(WebServerTest, AStreamOfChunksKeepsPaceWithASlowReader) {
  WebServerSettings settings;
  settings.sendLimits.budgetBytes = 1u << 20;
  start(settings);
  Client client(port_);
  client.setReceiveBuffer(64 * 1024);
  constexpr int count = 128, size = 256 * 1024;  // 32 MiB
  chunksMade = 0;
  client.call(1, "stream", BridgeObject{{"count", count}, {"size", size}});
  int maxAhead = 0;
  for (int read = 1; read <= count; ++read) {
    std::string chunk = client.read();
    ASSERT_GT(chunk.size(), static_cast<std::size_t>(size));
    maxAhead = std::max(maxAhead, chunksMade - read);
    if (read % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a reader that lags
  }
  EXPECT_EQ(client.read(), "{\"type\":\"resolve\",\"id\":1,\"data\":null,\"keepAlive\":false}");
  // Budget (4 chunks) and what the sockets hold (up to ~4 MiB on loopback).
  EXPECT_LE(maxAhead, 4 + 20) << "chunks were made faster than they were read";
}

// A message longer than the limit is skipped, never held, and answered with
// "error"; the connection goes on. Deeply nested text is refused before it
// can hurt.
TEST_F(WebServerTest, MessagesPastTheSizeOrDepthLimitAreAnsweredWithError) {
  WebServerSettings settings;
  settings.maxIncomingMessage = 1u << 20;
  start(settings);
  Client client(port_);
  auto callOfSize = [](int id, std::size_t size) {
    std::string head = "{\"type\":\"call\",\"id\":" + std::to_string(id) +
                       ",\"plugin\":\"Test\",\"method\":\"echo\",\"options\":{\"value\":\"";
    std::string tail = "\"}}";
    return head + std::string(size - head.size() - tail.size(), 'v') + tail;
  };
  struct Row {
    const char* reason;
    std::string message;
    std::string answerStart;
  };
  const Row rows[] = {
      {"at the limit", callOfSize(1, 1u << 20), "{\"type\":\"resolve\",\"id\":1,"},
      {"one byte past it", callOfSize(2, (1u << 20) + 1),
       "{\"message\":\"Message of 1048577 bytes is larger than the limit of 1048576 bytes\",\"type\":\"error\"}"},
      {"many times the limit", callOfSize(3, 8u << 20),
       "{\"message\":\"Message of 8388608 bytes is larger than the limit of 1048576 bytes\",\"type\":\"error\"}"},
      {"300,000 levels", std::string(300000, '[') + std::string(300000, ']'),
       "{\"message\":\"Message is nested deeper than 256 levels\",\"type\":\"error\"}"},
  };
  for (const Row& row : rows) {
    client.sendText(row.message);
    std::string answer = client.read();
    EXPECT_EQ(answer.substr(0, row.answerStart.size()), row.answerStart) << row.reason;
    client.call(9, "echo", BridgeObject{{"value", "next"}});
    EXPECT_EQ(client.read(), "{\"type\":\"resolve\",\"id\":9,\"data\":{\"value\":\"next\"},\"keepAlive\":false}")
        << row.reason;
  }
}

TEST_F(WebServerTest, ManyConnectionsAtOnceEachGetTheirOwnAnswers) {
  start({});
  constexpr int clients = 24;
  std::vector<std::future<bool>> results;
  for (int c = 0; c < clients; ++c)
    results.push_back(std::async(std::launch::async, [this, c] {
      Client client(port_);
      for (int i = 0; i < 20; ++i) {
        std::string value = std::to_string(c) + "-" + std::to_string(i);
        client.call(i, "echo", BridgeObject{{"value", value}});
        if (client.read().find("\"value\":\"" + value + "\"") == std::string::npos) return false;
      }
      return true;
    }));
  for (auto& result : results) EXPECT_TRUE(result.get());
}

}  // namespace
}  // namespace host
