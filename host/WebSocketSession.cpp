#include "host/WebSocketSession.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <chrono>

#include "bridge/BridgeLog.h"

namespace host {
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {

class WebSocketConnection : public bridge::Connection {
 public:
  explicit WebSocketConnection(std::weak_ptr<WebSocketSession> session) : session_(std::move(session)) {}
  void send(std::string message) override {
    if (auto session = session_.lock()) session->enqueue(std::move(message));
  }

 private:
  std::weak_ptr<WebSocketSession> session_;
};

}  // namespace

WebSocketSession::WebSocketSession(net::ip::tcp::socket&& socket, WebServer::State* state, bridge::ConnectionRole role)
    : state_(std::move(state)), ws_(std::move(socket)), queue_(state_->settings.sendLimits), role_(role) {}

WebSocketSession::~WebSocketSession() = default;

void WebSocketSession::run(beast::http::request<beast::http::string_body> request) {
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = std::chrono::seconds(30);
  timeout.idle_timeout = std::chrono::seconds(60);
  timeout.keep_alive_pings = true;  // a vanished browser is noticed
  ws_.set_option(timeout);
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(beast::http::field::server, "gangway-host");
    response.set("Cross-Origin-Resource-Policy", "same-origin");
  }));
  ws_.read_message_max(state_->settings.maxIncomingMessage);
  ws_.auto_fragment(false);
  ws_.text(true);
  ws_.async_accept(request, beast::bind_front_handler(&WebSocketSession::onAccept, shared_from_this()));
}

void WebSocketSession::onAccept(beast::error_code error) {
  if (error) return;
  opened_ = true;
  id_ = state_->router.open(std::make_shared<WebSocketConnection>(weak_from_this()), role_);
  readNext();
}

void WebSocketSession::readNext() {
  ws_.async_read(buffer_, beast::bind_front_handler(&WebSocketSession::onRead, shared_from_this()));
}

void WebSocketSession::onRead(beast::error_code error, std::size_t) {
  if (error) {
    end();
    return;
  }
  auto data = buffer_.cdata();
  std::string_view text(static_cast<const char*>(data.data()), data.size());
  if (text.size() < state_->settings.largeMessageBytes) {
    state_->router.receive(id_, text);
    buffer_.consume(buffer_.size());
    readNext();
    return;
  }
  // Reading pauses until the router has taken it, so messages keep their order.
  net::post(state_->largeMessages, [self = shared_from_this(), text] {
    self->state_->router.receive(self->id_, text);
    net::post(self->ws_.get_executor(), [self] {
      self->buffer_.consume(self->buffer_.size());
      self->readNext();
    });
  });
}

void WebSocketSession::enqueue(std::string message) {
  switch (queue_.push(std::move(message))) {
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

void WebSocketSession::writeNext() {
  if (ended_) return;
  current_ = queue_.take();
  if (!current_) return;
  offset_ = 0;
  writePiece();
}

void WebSocketSession::writePiece() {
  std::size_t piece = std::min(state_->settings.writePieceBytes, current_->size() - offset_);
  bool last = offset_ + piece == current_->size();
  ws_.async_write_some(last, net::buffer(current_->data() + offset_, piece),
                       beast::bind_front_handler(&WebSocketSession::onWrite, shared_from_this()));
  offset_ += piece;
}

void WebSocketSession::onWrite(beast::error_code error, std::size_t) {
  if (error) {
    end();
    return;
  }
  if (offset_ < current_->size()) {
    writePiece();
    return;
  }
  current_.reset();
  writeNext();
}

void WebSocketSession::end() {
  if (ended_) return;
  ended_ = true;
  queue_.close();
  if (opened_) state_->router.close(id_);
  beast::error_code ignored;
  auto& socket = beast::get_lowest_layer(ws_).socket();
  socket.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace host
