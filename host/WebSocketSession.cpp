#include "host/WebSocketSession.h"

#include <malloc.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <chrono>

#include "bridge/BridgeJson.h"
#include "bridge/BridgeLog.h"
#include "host/WebSocketConnection.h"

namespace host {
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {

platform::TimePoint now() { return platform::SystemClock::shared()->now(); }

}  // namespace

WebSocketSession::WebSocketSession(net::ip::tcp::socket&& socket, WebServer::State* state, bridge::ConnectionRole role)
    : state_(std::move(state)), ws_(std::move(socket)), queue_(state_->settings.sendLimits, now()),
      stallTimer_(ws_.get_executor()), buildTimer_(ws_.get_executor()), role_(role) {}

WebSocketSession::~WebSocketSession() = default;

void WebSocketSession::run(beast::http::request<beast::http::string_body> request) {
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = std::chrono::seconds(30);
  timeout.idle_timeout = std::chrono::seconds(60);
  timeout.keep_alive_pings = true;  // a vanished browser is noticed
  ws_.set_option(timeout);
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(beast::http::field::server, "gangway-host");
    response.set("Cross-Origin-Resource-Policy", "same-origin");
  }));
  // The size limit is kept here, frame by frame (onRead), so that a message
  // past it is answered instead of ending the connection.
  ws_.read_message_max(0);
  ws_.auto_fragment(false);
  ws_.text(true);
  ws_.async_accept(request, beast::bind_front_handler(&WebSocketSession::onAccept, shared_from_this()));
}

void WebSocketSession::onAccept(beast::error_code error) {
  if (error) return;
  opened_ = true;
  auto connection = std::make_shared<WebSocketConnection>(weak_from_this());
  {
    std::lock_guard lock(state_->connectionsMutex);
    std::erase_if(state_->connections, [](const auto& weak) { return weak.expired(); });
    state_->connections.push_back(connection);
  }
  id_ = state_->router.open(std::move(connection), role_);
  watchForStall();
  readNext();
}

void WebSocketSession::readNext() {
  ws_.async_read_some(buffer_, state_->settings.writePieceBytes,
                      beast::bind_front_handler(&WebSocketSession::onRead, shared_from_this()));
}

void WebSocketSession::onRead(beast::error_code error, std::size_t) {
  if (error) {
    end();
    return;
  }
  const std::size_t limit = state_->settings.maxIncomingMessage;
  if (overLimit_ || buffer_.size() > limit) {
    // Past the limit: what came so far is dropped, and so is the rest.
    overLimit_ = true;
    skipping_ += buffer_.size();
    buffer_.consume(buffer_.size());
    buffer_.shrink_to_fit();
  }
  if (!ws_.is_message_done()) {
    readNext();
    return;
  }
  if (overLimit_) {
    enqueue(SendQueue::Message{bridge::toJson(bridge::BridgeObject{
                {"type", "error"},
                {"message", "Message of " + std::to_string(skipping_) + " bytes is larger than the limit of " +
                                std::to_string(limit) + " bytes"}})},
            SendQueue::Admission::withinLimits);
    overLimit_ = false;
    skipping_ = 0;
    malloc_trim(0);
    readNextWhenRoom();
    return;
  }
  auto data = buffer_.cdata();
  std::string_view text(static_cast<const char*>(data.data()), data.size());
  if (text.size() < state_->settings.largeMessageBytes) {
    state_->router.receive(id_, text);
    buffer_.consume(buffer_.size());
    readNextWhenRoom();
    return;
  }
  // Reading pauses until the router has taken it, so messages keep their order.
  net::post(state_->largeMessages, [self = shared_from_this(), text] {
    self->state_->router.receive(self->id_, text);
    net::post(self->ws_.get_executor(), [self] {
      // The large message's buffer and what parsing left go back to the system.
      self->buffer_.consume(self->buffer_.size());
      self->buffer_.shrink_to_fit();
      malloc_trim(0);
      self->readNextWhenRoom();
    });
  });
}

void WebSocketSession::readNextWhenRoom() {
  // Backpressure: while the answers wait, the next call waits in the socket
  // (onWrite resumes reading once there is room); while several answers are
  // being built, it waits for one of them, or for answersInProgressWait.
  if (ended_) return;
  readPaused_ = true;
  if (!queue_.hasRoom()) return;
  if (building_ >= state_->settings.answersInProgressLimit && !buildWaitOver_) {
    if (!buildTimerArmed_) {
      buildTimerArmed_ = true;
      buildTimer_.expires_after(state_->settings.answersInProgressWait);
      buildTimer_.async_wait([self = shared_from_this()](beast::error_code error) {
        self->buildTimerArmed_ = false;
        if (error) return;
        self->buildWaitOver_ = true;
        self->resumeReading();
      });
    }
    return;
  }
  buildWaitOver_ = false;
  readPaused_ = false;
  readNext();
}

void WebSocketSession::resumeReading() {
  if (readPaused_) readNextWhenRoom();
}

void WebSocketSession::callStarted() {
  ++building_;
  ++state_->callsOnWorkers;
}

void WebSocketSession::callSettled() {
  --building_;
  --state_->callsOnWorkers;
  net::post(ws_.get_executor(), [self = shared_from_this()] { self->resumeReading(); });
}

void WebSocketSession::enqueue(SendQueue::Message message, SendQueue::Admission admission) {
  switch (queue_.push(std::move(message), admission, now())) {
    case SendQueue::PushResult::queued:
    case SendQueue::PushResult::closed:
      return;
    case SendQueue::PushResult::queuedStartWriter:
      // Inline when the answer is made on this session's strand (a reading
      // handler): starting a write only initiates it, so this is safe even
      // while the router holds its locks.
      net::dispatch(ws_.get_executor(), [self = shared_from_this()] { self->writeNext(); });
      return;
    case SendQueue::PushResult::overflow:
      net::post(ws_.get_executor(), [self = shared_from_this()] {
        bridge::BridgeLog::print("gangway-host: a browser is not reading its messages; its connection is closed");
        self->end();
      });
      return;
  }
}

bool WebSocketSession::waitForRoom(std::size_t below) {
  // The queue closes when the session ends, also when the server stops
  // (endAfterStop), which releases the waiting thread.
  return queue_.waitForRoom(below);
}

void WebSocketSession::watchForStall() {
  const auto stallTime = state_->settings.stallTime;
  stallTimer_.expires_after(std::min<platform::Duration>(stallTime / 4 + std::chrono::milliseconds(1), std::chrono::seconds(1)));
  stallTimer_.async_wait([self = shared_from_this(), stallTime](beast::error_code error) {
    if (error || self->ended_) return;
    if (self->queue_.stalled(now(), stallTime)) {
      bridge::BridgeLog::print("gangway-host: a browser has taken nothing for",
                               std::chrono::duration_cast<std::chrono::milliseconds>(stallTime).count(),
                               "ms; its connection is closed");
      self->end();
      return;
    }
    self->watchForStall();
  });
}

void WebSocketSession::writeNext() {
  if (ended_) return;
  current_ = queue_.take();
  if (!current_) return;
  piece_ = 0;
  offset_ = 0;
  currentWritten_ = 0;
  currentSize_ = 0;
  for (auto& piece : *current_) currentSize_ += piece.size();
  writePiece();
}

void WebSocketSession::writePiece() {
  auto& pieces = *current_;
  while (piece_ < pieces.size() && offset_ == pieces[piece_].size() && piece_ + 1 < pieces.size()) {
    std::string().swap(pieces[piece_]);  // written: a large answer is not held twice
    ++piece_;
    offset_ = 0;
  }
  const std::string& text = pieces[piece_];
  std::size_t size = std::min(state_->settings.writePieceBytes, text.size() - offset_);
  bool last = currentWritten_ + size == currentSize_;
  ws_.async_write_some(last, net::buffer(text.data() + offset_, size),
                       beast::bind_front_handler(&WebSocketSession::onWrite, shared_from_this()));
  offset_ += size;
  currentWritten_ += size;
}

void WebSocketSession::onWrite(beast::error_code error, std::size_t) {
  if (error) {
    end();
    return;
  }
  queue_.written(currentWritten_ - std::exchange(reportedWritten_, currentWritten_), now());
  resumeReading();
  if (currentWritten_ < currentSize_) {
    writePiece();
    return;
  }
  current_.reset();
  reportedWritten_ = 0;
  writeNext();
}

void WebSocketSession::endAfterStop() { end(); }

void WebSocketSession::end() {
  if (ended_) return;
  ended_ = true;
  stallTimer_.cancel();
  buildTimer_.cancel();
  queue_.close();
  if (opened_) state_->router.close(id_);
  ws_.next_layer().close();
}

}  // namespace host
