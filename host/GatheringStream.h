// GatheringStream: the TCP socket under a WebSocket stream, writing the
// frames of one turn of its connection with one system call.
//
// A write below directBytes is copied into the pending block and completes
// at once (posted), as the system's socket buffer would take it. The block
// goes out in one write when the turn is over:
//  - when the layer above reads from the socket again (everything that had
//    arrived has been handled, its answers with it), or
//  - when the connection has gone quiet: a check posted behind the write
//    goes round the executor's queue until a whole round passes without a
//    new write (an answer made by a worker, a ping, a reader that paused),
// or at once when it would grow past gatherBytes, or after maxRounds rounds
// of writes that keep coming (so that a steady stream of small messages
// waits for no more than that). A write of directBytes or more is never
// copied: it goes out with what is pending in one gathered write and
// completes when written, so large answers cost what they did.
// While a flush is out, further writes are gathered up to gatherBytes and
// then wait for it: a peer that reads nothing holds at most that much here,
// and the layer above sees its writes stop as before.
//
// Bytes go out in the order written. A failed flush fails the write waiting
// for it and every later one with its error, and shuts the socket down so
// that a read in progress fails too: the layer above always learns of it.
// close() ends everything; the stream's operations hold its state, so the
// stream may be destroyed while a flush is out, and every waiting write
// completes (with an error) instead of dangling.
//
// Used on its socket's executor (the connection's strand) only.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

class GatheringStream {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using executor_type = Socket::executor_type;
  using next_layer_type = Socket;

  struct Limits {
    std::size_t gatherBytes = std::size_t(64) << 10;
    std::size_t directBytes = std::size_t(16) << 10;
    std::size_t maxRounds = 64;
  };

  explicit GatheringStream(Socket&& socket);
  GatheringStream(Socket&& socket, Limits limits);
  ~GatheringStream();
  GatheringStream(GatheringStream&&) = default;

  executor_type get_executor() { return state_->socket.get_executor(); }
  Socket& next_layer() { return state_->socket; }

  // Flushes what is pending, then reads from the socket.
  template <typename Buffers, typename Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    state_->flush();
    return state_->socket.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <typename Buffers, typename Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(boost::beast::error_code, std::size_t)>(
        WriteOp<Buffers>{state_, buffers, boost::asio::buffer_size(buffers)}, handler, state_->socket);
  }

  // Starts writing what is pending now, if no flush is out.
  void flush() { state_->flush(); }
  // Ends the connection: what is pending is dropped, the socket is shut
  // down and closed, waiting and later writes fail.
  void close();

  // Waits for the flush that is out and for what is pending, then tears
  // the socket down as a plain one is (for the WebSocket close).
  template <typename Handler>
  friend void async_teardown(boost::beast::role_type role, GatheringStream& stream, Handler&& handler) {
    boost::asio::async_compose<Handler, void(boost::beast::error_code)>(TeardownOp{stream.state_, role}, handler,
                                                                          stream.state_->socket);
  }
  friend void teardown(boost::beast::role_type role, GatheringStream& stream, boost::beast::error_code& error);

  // For tests: flushes started (each one write to the socket) and bytes
  // pending.
  std::uint64_t flushes() const { return state_->flushes; }
  std::size_t pendingBytes() const { return state_->pending.size(); }

 private:
  struct State : std::enable_shared_from_this<State> {
    State(Socket&& socket, Limits limits);
    void flush();
    // Moves the pending bytes to the block in flight.
    void beginFlush();
    void finishFlush(boost::beast::error_code error);
    void scheduleQuietCheck();
    void quietCheck();
    void fail(boost::beast::error_code error);

    Socket socket;
    Limits limits;
    // Wakes the writes waiting for room (cancelled when a flush ends).
    boost::asio::steady_timer room;
    std::string pending, inflight;
    bool flushing = false;
    bool checkPosted = false, checkSeenOnce = false;
    std::uint64_t writes = 0, writesAtCheck = 0;
    std::size_t rounds = 0;
    std::uint64_t flushes = 0;
    boost::beast::error_code error;
  };

  template <typename Buffers>
  struct WriteOp {
    std::shared_ptr<State> state;
    Buffers buffers;
    std::size_t size;
    enum class Step { start, copied, direct, failed } step = Step::start;

    template <typename Self>
    void operator()(Self& self, boost::beast::error_code error = {}, std::size_t = 0) {
      namespace net = boost::asio;
      State& s = *state;
      switch (step) {
        case Step::copied:
          return self.complete({}, size);
        case Step::failed:
          return self.complete(s.error, 0);
        case Step::direct:
          s.finishFlush(error);
          return self.complete(error, error ? 0 : size);
        case Step::start:
          break;
      }
      // Started, or woken from waiting for room.
      if (s.error) {
        step = Step::failed;
        return net::post(s.socket.get_executor(), std::move(self));
      }
      const bool direct = size >= s.limits.directBytes;
      if (s.flushing && (direct || s.pending.size() + size > s.limits.gatherBytes)) {
        s.room.expires_at(net::steady_timer::time_point::max());
        return s.room.async_wait(std::move(self));
      }
      if (direct) {
        step = Step::direct;
        s.beginFlush();
        return net::async_write(s.socket, boost::beast::buffers_cat(net::buffer(s.inflight), buffers), std::move(self));
      }
      if (s.pending.size() + size > s.limits.gatherBytes) s.flush();
      const std::size_t at = s.pending.size();
      s.pending.resize(at + size);
      net::buffer_copy(net::buffer(s.pending.data() + at, size), buffers);
      ++s.writes;
      s.scheduleQuietCheck();
      step = Step::copied;
      net::post(s.socket.get_executor(), std::move(self));
    }
  };

  struct TeardownOp {
    std::shared_ptr<State> state;
    boost::beast::role_type role;
    bool tearing = false;

    template <typename Self>
    void operator()(Self& self, boost::beast::error_code error = {}) {
      State& s = *state;
      if (tearing) return self.complete(error);
      if (!s.error) {
        s.flush();
        if (s.flushing) {
          s.room.expires_at(boost::asio::steady_timer::time_point::max());
          return s.room.async_wait(std::move(self));
        }
      }
      tearing = true;
      boost::beast::websocket::async_teardown(role, s.socket, std::move(self));
    }
  };

  std::shared_ptr<State> state_;
};

}  // namespace host
