// LineReader: input read in blocks, split into lines ('\n'; a '\r' before
// it stays with the line), with a limit on the length of a line.
//
// The caller reads straight into space() and reports how many bytes came
// with received(); each byte is looked at once, where it was read to. A line
// is gathered in one block of memory grown with realloc, so that a line of
// hundreds of megabytes is neither copied as it grows (large blocks are
// remapped in place) nor held twice. Lines are handed over as views, valid
// only during the call; with onOwnedLine, a line of at least ownedLineBytes
// is handed over with its block instead (the reader goes on in a new one,
// taking along what it had read past that line), so that whoever takes it
// may keep it, and rewrite it, without a copy.
//
// A line longer than maxLineBytes is never held: once it passes the limit
// its bytes are counted and dropped up to its newline, and onTooLong gets
// its length. finish() hands over a last line that has no newline (one past
// the limit is dropped there without a word). After a line of at least
// largeLineBytes, or one too long, the block and what handling the line
// left behind go back to the system. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>

namespace host {

class LineReader {
 public:
  using OnLine = std::function<void(std::string_view line)>;
  using OnTooLong = std::function<void(std::size_t lineBytes)>;
  // A line with the block that holds it: `size` bytes at `text`, inside the
  // block, which was allocated with malloc (free it with std::free).
  struct OwnedLine {
    std::unique_ptr<char, decltype(&std::free)> block{nullptr, &std::free};
    char* text = nullptr;
    std::size_t size = 0;
  };
  using OnOwnedLine = std::function<void(OwnedLine line)>;

  LineReader(std::size_t maxLineBytes, std::size_t largeLineBytes, OnLine onLine, OnTooLong onTooLong,
             OnOwnedLine onOwnedLine = nullptr);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Room for the next read: larger while a long line is being gathered.
  char* space();
  std::size_t spaceSize() const { return room_; }
  // `count` bytes (at most spaceSize()) were read into space().
  void received(std::size_t count);
  // End of input: the unfinished line, if any, goes as a line of its own.
  void finish();

  // Bytes held for the unfinished line (a test's window on the limit).
  std::size_t heldBytes() const { return size_; }

  static constexpr std::size_t smallRead = std::size_t(64) << 10;
  static constexpr std::size_t largeRead = std::size_t(1) << 20;
  // A line this long costs more to copy than the rest of a read does.
  static constexpr std::size_t ownedLineBytes = largeRead;

 private:
  void reserve(std::size_t capacity);
  void release();
  void giveBackIfLarge();

  std::size_t maxLineBytes_, largeLineBytes_;
  OnLine onLine_;
  OnTooLong onTooLong_;
  OnOwnedLine onOwnedLine_;
  char* data_ = nullptr;
  std::size_t size_ = 0;      // bytes of the unfinished line, at the start of data_
  std::size_t capacity_ = 0;
  std::size_t room_ = 0;      // bytes offered by the last space()
  bool skipping_ = false;     // inside a line past the limit: its bytes are dropped
  std::size_t skipped_ = 0;
  bool hadLarge_ = false;
};

}  // namespace host
