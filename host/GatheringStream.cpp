#include "host/GatheringStream.h"

namespace host {
namespace net = boost::asio;

GatheringStream::GatheringStream(Socket&& socket) : GatheringStream(std::move(socket), Limits{}) {}

GatheringStream::GatheringStream(Socket&& socket, Limits limits)
    : state_(std::make_shared<State>(std::move(socket), limits)) {}

GatheringStream::~GatheringStream() {
  // The operations still out keep the state; closing ends them.
  if (state_) close();
}

void GatheringStream::close() {
  State& s = *state_;
  if (!s.error) s.error = net::error::operation_aborted;
  s.pending.clear();
  boost::beast::error_code ignored;
  s.socket.shutdown(Socket::shutdown_both, ignored);
  s.socket.close(ignored);
  s.room.cancel();
}

void teardown(boost::beast::role_type role, GatheringStream& stream, boost::beast::error_code& error) {
  // Only for a blocking close, which this host never makes: what is pending
  // goes first, written blocking too.
  auto& s = *stream.state_;
  if (!s.error && !s.flushing && !s.pending.empty()) {
    net::write(s.socket, net::buffer(s.pending), error);
    s.pending.clear();
    if (error) return;
  }
  boost::beast::websocket::teardown(role, s.socket, error);
}

GatheringStream::State::State(Socket&& socket, Limits limits)
    : socket(std::move(socket)), limits(limits), room(this->socket.get_executor()) {}

void GatheringStream::State::flush() {
  if (flushing || pending.empty() || error) return;
  beginFlush();
  net::async_write(socket, net::buffer(inflight),
                   [self = shared_from_this()](boost::beast::error_code failure, std::size_t) {
                     self->finishFlush(failure);
                   });
}

void GatheringStream::State::beginFlush() {
  flushing = true;
  ++flushes;
  inflight.swap(pending);
}

void GatheringStream::State::finishFlush(boost::beast::error_code failure) {
  flushing = false;
  inflight.clear();
  // A block grown by a burst is not kept for an idle connection.
  if (inflight.capacity() > 2 * limits.gatherBytes) std::string().swap(inflight);
  room.cancel();
  if (failure) {
    fail(failure);
    return;
  }
  if (!pending.empty()) scheduleQuietCheck();
}

void GatheringStream::State::fail(boost::beast::error_code failure) {
  if (!error) error = failure;
  pending.clear();
  boost::beast::error_code ignored;
  socket.shutdown(Socket::shutdown_both, ignored);
}

void GatheringStream::State::scheduleQuietCheck() {
  if (checkPosted) return;
  checkPosted = true;
  checkSeenOnce = false;
  rounds = 0;
  net::post(socket.get_executor(), [self = shared_from_this()] { self->quietCheck(); });
}

void GatheringStream::State::quietCheck() {
  // Handlers posted after the write that scheduled this one (the next
  // message read from what had arrived, say) run before it comes round
  // again: only a round without a new write ends the turn.
  if ((!checkSeenOnce || writes != writesAtCheck) && ++rounds < limits.maxRounds) {
    checkSeenOnce = true;
    writesAtCheck = writes;
    net::post(socket.get_executor(), [self = shared_from_this()] { self->quietCheck(); });
    return;
  }
  checkPosted = false;
  flush();
}

}  // namespace host
