// Connection: one web layer attached to the bridge, as a transport sees it.
//
// The router calls send() or sendPieces() with one complete JSON message at
// a time, from any thread, never concurrently for one connection, sometimes
// while it holds its own lock: sending only hands the message over, it never
// waits for I/O. A message in pieces is the concatenation of its pieces
// (a large Base64 answer travels as its own piece, so that its envelope does
// not copy it once more). sendPieces() carries answers to calls, which a
// connection always accepts; send() carries everything else, and a
// connection may close rather than hold too much of it.
//
// Backpressure: a transport reads no further message from a connection that
// holds (queued and being written) its budget of bytes, so its calls wait
// in the peer's socket. waitForRoom(below) is the same for a stream of
// answers: it blocks until the connection holds less than `below` bytes and
// less than its budget, or has ended (false). A chunked read calls it before
// each chunk with about one chunk's worth, never under a lock, so it runs
// only a chunk ahead of its reader. Large pieces may come from a
// PieceBufferPool: a transport that hands each written piece to
// PieceBufferPool::giveBack() lets the stream use the same buffers again.
// The router also tells the connection how many of its calls are being
// carried out without having answered yet (answers being built): one
// callStarted() as a call goes to a worker, one callSettled() at its first
// answer or when its method returns, whichever comes first. A transport
// reads further calls only slowly while several are in progress, so that a
// burst of calls cannot make the host build far more than its budget.
#pragma once

#include <string>
#include <vector>

namespace bridge {

// Who is at the other end. The device (the host page, or stdio's one
// connection) stands for the person and the platform and may send "system"
// actions; an application's connection may not.
enum class ConnectionRole { device, application };

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void send(std::string message) = 0;
  virtual void sendPieces(std::vector<std::string> pieces) {
    std::string message;
    std::size_t size = 0;
    for (auto& piece : pieces) size += piece.size();
    message.reserve(size);
    for (auto& piece : pieces) message += piece;
    send(std::move(message));
  }
  virtual bool waitForRoom(std::size_t below) {
    (void)below;
    return true;
  }
  virtual void callStarted() {}
  virtual void callSettled() {}
};

}  // namespace bridge
