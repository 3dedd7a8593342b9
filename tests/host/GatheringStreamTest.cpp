// The layer under the WebSocket stream, on a real socket pair on loopback
// (and with a real WebSocket client on top): what goes out, in how many
// writes, and what becomes of the writes when the connection fails or ends.
#include "host/GatheringStream.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace host {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using beast::error_code;

// A bound for the I/O loop so that a fault ends the test instead of hanging
// it; every test below finishes its work long before.
constexpr auto loopBound = std::chrono::seconds(20);

GatheringStream::Limits limits(std::size_t gatherBytes, std::size_t directBytes, std::size_t maxRounds = 64) {
  GatheringStream::Limits result;
  result.gatherBytes = gatherBytes;
  result.directBytes = directBytes;
  result.maxRounds = maxRounds;
  return result;
}

// A connected pair: `client` a plain socket, the server's end under the
// layer. Small socket buffers make a large write stay out while the client
// reads nothing.
struct SocketPair {
  net::io_context io;
  tcp::socket client{io};
  std::unique_ptr<GatheringStream> stream;

  explicit SocketPair(GatheringStream::Limits limits, bool smallBuffers = false) {
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
    client.open(tcp::v4());
    if (smallBuffers) client.set_option(net::socket_base::receive_buffer_size(4096));
    client.connect(acceptor.local_endpoint());
    tcp::socket server(io);
    acceptor.accept(server);
    if (smallBuffers) server.set_option(net::socket_base::send_buffer_size(4096));
    stream = std::make_unique<GatheringStream>(std::move(server), limits);
  }
};

// Block i of a run: `size` bytes of its own letter, so that a block out of
// place or missing shows in what arrives.
std::string block(std::size_t i, std::size_t size) { return std::string(size, char('a' + i % 26)); }

// Writes the blocks one after the other, each once the one before has
// completed, as the WebSocket layer writes its frames; records each
// completion and calls `then` after the last.
struct WriteChain {
  GatheringStream& stream;
  std::vector<std::string> blocks;
  std::vector<std::optional<error_code>> results;
  std::function<void()> then;

  void start() {
    results.assign(blocks.size(), std::nullopt);
    next(0);
  }
  void next(std::size_t i) {
    if (i == blocks.size()) {
      if (then) then();
      return;
    }
    stream.async_write_some(net::buffer(blocks[i]), [this, i](error_code error, std::size_t bytes) {
      results[i] = error;
      if (!error) {
        EXPECT_EQ(bytes, blocks[i].size());
      }
      next(i + 1);
    });
  }
  std::size_t completed() const {
    std::size_t count = 0;
    for (auto& result : results) count += result.has_value();
    return count;
  }
};

TEST(GatheringStreamTest, WritesEverythingInOrderInAsFewWritesAsTheLimitsAllow) {
  struct Row {
    const char* reason;
    std::vector<std::size_t> sizes;
    GatheringStream::Limits limits;
    std::uint64_t flushes;
  };
  const Row rows[] = {
      {"the answers of one turn go out together", std::vector<std::size_t>(16, 300), limits(64 << 10, 16 << 10), 1},
      {"past the gathered bound a block goes out and gathering goes on", std::vector<std::size_t>(100, 100),
       limits(1000, 16 << 10, 1000), 10},
      {"a large write takes what is pending with it, the small one after it goes in the next",
       {300, 300, 64 << 10, 300}, limits(64 << 10, 16 << 10), 2},
      {"large writes are written each as it comes, never held", {1 << 20, 1 << 20}, limits(64 << 10, 16 << 10), 2},
      {"a write of exactly the direct size is not copied", {10, 1024}, limits(64 << 10, 1024), 1},
      {"writes that keep coming go out every few rounds, however small", std::vector<std::size_t>(40, 10),
       limits(64 << 10, 16 << 10, 10), 4},
  };
  for (const Row& row : rows) {
    SocketPair pair(row.limits);
    WriteChain chain{*pair.stream, {}, {}, {}};
    std::string expected;
    for (std::size_t i = 0; i < row.sizes.size(); ++i) {
      chain.blocks.push_back(block(i, row.sizes[i]));
      expected += chain.blocks.back();
    }
    std::string received(expected.size(), '\0');
    std::thread reader([&] {
      error_code error;
      net::read(pair.client, net::buffer(received), error);
    });
    chain.start();
    pair.io.run_for(loopBound);
    reader.join();
    EXPECT_TRUE(pair.io.stopped()) << row.reason << ": work left over";
    EXPECT_EQ(chain.completed(), row.sizes.size()) << row.reason;
    for (auto& result : chain.results) EXPECT_EQ(result.value_or(net::error::timed_out), error_code{}) << row.reason;
    EXPECT_TRUE(received == expected) << row.reason;
    EXPECT_EQ(pair.stream->flushes(), row.flushes) << row.reason;
    EXPECT_EQ(pair.stream->pendingBytes(), 0u) << row.reason;
  }
}

TEST(GatheringStreamTest, TheTurnEndsWhenTheNextReadStartsOrWhenTheConnectionGoesQuiet) {
  for (bool readAfter : {true, false}) {
    SCOPED_TRACE(readAfter ? "read after the last write" : "no read");
    SocketPair pair(limits(64 << 10, 16 << 10));
    WriteChain chain{*pair.stream, {block(0, 100), block(1, 100), block(2, 100)}, {}, {}};
    std::uint64_t flushesAtEnd = 99;
    std::array<char, 16> incoming{};
    std::optional<error_code> readResult;
    chain.then = [&] {
      if (readAfter)
        pair.stream->async_read_some(net::buffer(incoming),
                                     [&](error_code error, std::size_t) { readResult = error; });
      flushesAtEnd = pair.stream->flushes();
    };
    chain.start();
    pair.io.poll();
    // Reading again means what had arrived is handled: its answers go at
    // once. Without a read they wait for the quiet check, then go too.
    EXPECT_EQ(flushesAtEnd, readAfter ? 1u : 0u);
    if (readAfter) net::write(pair.client, net::buffer("x", 1));
    pair.io.run_for(loopBound);
    EXPECT_EQ(pair.stream->flushes(), 1u);
    std::string received(300, '\0');
    net::read(pair.client, net::buffer(received));
    EXPECT_EQ(received, block(0, 100) + block(1, 100) + block(2, 100));
    if (readAfter) {
      EXPECT_EQ(readResult, error_code{});
    }
  }
}

// A large write out that the client never takes, and small writes behind
// it until the gathered bound is full: the last of them waits.
struct StuckWrites {
  SocketPair pair{limits(4096, 16 << 10), true};
  std::string large = std::string(8 << 20, 'L');
  std::optional<error_code> largeResult, readResult;
  WriteChain chain{*pair.stream, std::vector<std::string>(5, std::string(1024, 's')), {}, {}};
  std::array<char, 16> incoming{};

  void start() {
    pair.stream->async_read_some(net::buffer(incoming), [this](error_code error, std::size_t) { readResult = error; });
    pair.stream->async_write_some(net::buffer(large), [this](error_code error, std::size_t) { largeResult = error; });
    chain.start();
    pair.io.poll();
  }
};

TEST(GatheringStreamTest, AFailedWriteFailsTheWritesWaitingAndAfterItAndTheRead) {
  StuckWrites stuck;
  stuck.start();
  ASSERT_FALSE(stuck.largeResult) << "the client's buffers took 8 MiB";
  ASSERT_EQ(stuck.chain.completed(), 4u);
  EXPECT_EQ(stuck.pair.stream->pendingBytes(), 4096u);

  // The client goes away with a reset: the write out fails.
  stuck.pair.client.set_option(net::socket_base::linger(true, 0));
  stuck.pair.client.close();
  std::optional<error_code> later;
  stuck.pair.io.run_for(loopBound);
  ASSERT_TRUE(stuck.largeResult);
  EXPECT_TRUE(*stuck.largeResult);
  ASSERT_EQ(stuck.chain.completed(), 5u);
  EXPECT_TRUE(*stuck.chain.results[4]) << "the write waiting for room";
  ASSERT_TRUE(stuck.readResult);
  EXPECT_TRUE(*stuck.readResult) << "the read in progress";

  std::string small(10, 'x');
  stuck.pair.stream->async_write_some(net::buffer(small), [&](error_code error, std::size_t) { later = error; });
  stuck.pair.io.restart();
  stuck.pair.io.run_for(loopBound);
  ASSERT_TRUE(later);
  EXPECT_TRUE(*later) << "a write after the failure";
}

TEST(GatheringStreamTest, EndingWhileAFlushIsOutCompletesEveryWriteAndLeavesNothingBehind) {
  for (bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "the stream destroyed" : "the stream closed");
    StuckWrites stuck;
    stuck.start();
    ASSERT_FALSE(stuck.largeResult);
    ASSERT_EQ(stuck.chain.completed(), 4u);
    if (destroy)
      stuck.pair.stream.reset();
    else
      stuck.pair.stream->close();
    stuck.pair.io.run_for(loopBound);
    EXPECT_TRUE(stuck.pair.io.stopped()) << "work left over";
    ASSERT_TRUE(stuck.largeResult);
    EXPECT_TRUE(*stuck.largeResult);
    ASSERT_EQ(stuck.chain.completed(), 5u);
    EXPECT_TRUE(*stuck.chain.results[4]);
    ASSERT_TRUE(stuck.readResult);
    EXPECT_TRUE(*stuck.readResult);
  }
}

TEST(GatheringStreamTest, WebSocketMessagesArriveWholeAndInOrder) {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
  std::vector<std::string> messages;
  for (std::size_t i = 0; i < 16; ++i) messages.push_back("{\"id\":" + std::to_string(i) + ",\"data\":\"" + block(i, 200) + "\"}");
  messages.push_back(block(16, 1 << 20));  // a large one last

  std::vector<std::string> received;
  std::optional<error_code> clientEnd;
  std::thread client([&] {
    beast::websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(acceptor.local_endpoint());
    ws.handshake("127.0.0.1", "/");
    ws.read_message_max(2 << 20);
    for (;;) {
      beast::flat_buffer buffer;
      error_code error;
      ws.read(buffer, error);
      if (error) {
        clientEnd = error;
        return;
      }
      received.push_back(beast::buffers_to_string(buffer.data()));
    }
  });

  tcp::socket socket(io);
  acceptor.accept(socket);
  beast::websocket::stream<GatheringStream> ws(std::move(socket));
  ws.auto_fragment(false);
  std::uint64_t flushesBefore = 0, flushesOfSmallOnes = 99;
  std::size_t pendingAtAccept = 0, pendingBeforeLarge = 0;
  std::optional<error_code> closed;
  std::function<void(std::size_t)> write = [&](std::size_t i) {
    if (i == messages.size() - 1) {
      flushesOfSmallOnes = ws.next_layer().flushes() - flushesBefore;
      pendingBeforeLarge = ws.next_layer().pendingBytes();
    }
    if (i == messages.size()) {
      ws.async_close(beast::websocket::close_code::normal, [&](error_code error) { closed = error; });
      return;
    }
    ws.async_write(net::buffer(messages[i]), [&, i](error_code error, std::size_t) {
      ASSERT_FALSE(error);
      write(i + 1);
    });
  };
  ws.async_accept([&](error_code error) {
    ASSERT_FALSE(error);
    flushesBefore = ws.next_layer().flushes();
    pendingAtAccept = ws.next_layer().pendingBytes();  // the handshake's answer, if it waits too
    write(0);
  });
  io.run_for(loopBound);
  client.join();

  EXPECT_EQ(received, messages);
  // The sixteen small frames wait, whole, to go out with the large one.
  EXPECT_EQ(flushesOfSmallOnes, 0u);
  std::size_t smallBytes = 0;
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) smallBytes += 2 + messages[i].size() + (messages[i].size() > 125 ? 2 : 0);
  EXPECT_EQ(pendingBeforeLarge, pendingAtAccept + smallBytes);
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, error_code{});
  ASSERT_TRUE(clientEnd);
  EXPECT_EQ(*clientEnd, beast::websocket::error::closed);
}

}  // namespace
}  // namespace host
