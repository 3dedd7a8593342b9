// PieceBufferPool: a few large text buffers used over and over by one
// stream of answers (the Base64 text of each chunk of a chunked read), so
// that the stream costs the same few buffers however long it runs, instead
// of a fresh one per chunk that the allocator keeps after it is freed.
//
// take(size) hands out a string of `size` characters whose content is
// unspecified (the caller overwrites all of it): a kept buffer when one is
// free, otherwise a new one. The string then travels as an answer's piece
// (Connection::sendPieces). A transport that has written a piece hands it
// to giveBack(); a buffer that came from a pool still alive returns to it
// (at most `keep` are kept; the rest are freed), anything else is freed as
// it would have been. A piece that is dropped without giveBack() (a closed
// connection, a transport that does not recycle) is simply freed: the pool
// never waits for its buffers and never holds one that is in use.
//
// Bounding how many buffers are in use is the stream's business (it waits
// for room on the connection before taking the next one). Buffers are told
// apart by their storage address; a string reallocated on the way is just
// freed. Destroying the pool frees what it keeps. Thread-safe: the stream
// takes on its thread while the transport gives back on its writer's.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace bridge {

class PieceBufferPool {
 public:
  explicit PieceBufferPool(std::size_t keep = 2);
  ~PieceBufferPool();
  PieceBufferPool(const PieceBufferPool&) = delete;
  PieceBufferPool& operator=(const PieceBufferPool&) = delete;

  std::string take(std::size_t size);
  // Buffers kept now (free for take()).
  std::size_t keptCount() const;

  // Pieces shorter than this never come from a pool; giveBack() frees them
  // without looking them up.
  static constexpr std::size_t smallestBuffer = std::size_t(64) << 10;
  static void giveBack(std::string&& piece);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace bridge
