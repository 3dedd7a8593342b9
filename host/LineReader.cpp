#include "host/LineReader.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>


namespace host {

LineReader::LineReader(std::size_t maxLineBytes, std::size_t largeLineBytes, OnLine onLine, OnTooLong onTooLong,
                       OnOwnedLine onOwnedLine)
    : maxLineBytes_(maxLineBytes),
      largeLineBytes_(largeLineBytes),
      onLine_(std::move(onLine)),
      onTooLong_(std::move(onTooLong)),
      onOwnedLine_(std::move(onOwnedLine)) {}

LineReader::~LineReader() { std::free(data_); }

void LineReader::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // Doubling keeps the number of grows small; realloc remaps large blocks
  // instead of copying them.
  std::size_t grown = std::max(capacity, capacity_ + capacity_ / 2);
  void* moved = std::realloc(data_, grown);
  if (!moved) throw std::bad_alloc();
  data_ = static_cast<char*>(moved);
  capacity_ = grown;
}

void LineReader::release() {
  std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
}

char* LineReader::space() {
  // A line being gathered past a read's worth is likely long: read more at
  // a time. While skipping, the bytes land at the start and are dropped.
  std::size_t used = skipping_ ? 0 : size_;
  room_ = used > smallRead ? largeRead : smallRead;
  reserve(used + room_);
  return data_ + used;
}

void LineReader::received(std::size_t count) {
  count = std::min(count, room_);
  const char* begin = skipping_ ? data_ : data_ + size_;
  const char* end = begin + count;
  const char* at = begin;
  std::size_t lineStart = 0;  // offset in data_ of the line being scanned
  while (at < end) {
    const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    const char* stop = newline ? newline : end;
    if (skipping_) {
      skipped_ += static_cast<std::size_t>(stop - at);
    } else if (static_cast<std::size_t>(stop - data_) - lineStart > maxLineBytes_) {
      // Past the limit: what is held of it goes, the rest is only counted.
      skipping_ = true;
      skipped_ = static_cast<std::size_t>(stop - data_) - lineStart;
    }
    if (!newline) break;
    if (skipping_) {
      std::size_t length = skipped_;
      skipping_ = false;
      skipped_ = 0;
      hadLarge_ = true;  // the memory of its start goes back
      onTooLong_(length);
    } else {
      std::size_t length = static_cast<std::size_t>(newline - data_) - lineStart;
      if (length >= largeLineBytes_) hadLarge_ = true;
      if (onOwnedLine_ && length >= ownedLineBytes) {
        // The block goes with the line; what was read past it moves to a
        // new one (less than a read's worth) and scanning goes on there.
        std::size_t rest = static_cast<std::size_t>(end - (newline + 1));
        std::size_t capacity = std::max(rest, smallRead);
        auto* fresh = static_cast<char*>(std::malloc(capacity));
        if (!fresh) throw std::bad_alloc();
        std::memcpy(fresh, newline + 1, rest);
        OwnedLine line;
        line.block.reset(data_);
        line.text = data_ + lineStart;
        line.size = length;
        data_ = fresh;
        capacity_ = capacity;
        at = data_;
        end = data_ + rest;
        lineStart = 0;
        onOwnedLine_(std::move(line));
        continue;
      }
      onLine_(std::string_view(data_ + lineStart, length));
    }
    at = newline + 1;
    lineStart = static_cast<std::size_t>(at - data_);
  }
  // What is left of the unfinished line moves to the start: at most one
  // read's worth, since a line that started earlier has no newline yet.
  if (skipping_) {
    size_ = 0;
  } else {
    size_ = static_cast<std::size_t>(end - data_) - lineStart;
    if (lineStart > 0 && size_ > 0) std::memmove(data_, data_ + lineStart, size_);
  }
  giveBackIfLarge();
}

void LineReader::giveBackIfLarge() {
  if (!hadLarge_) return;
  hadLarge_ = false;
  if (size_ == 0) {
    release();
  } else if (capacity_ > std::max(size_, largeRead) * 2) {
    void* shrunk = std::realloc(data_, size_);
    if (shrunk) {
      data_ = static_cast<char*>(shrunk);
      capacity_ = size_;
    }
  }
  // What parsing the line left behind goes back too.
  malloc_trim(0);
}

void LineReader::finish() {
  if (skipping_) {
    // Input ended inside a line past the limit: it is dropped unanswered.
    skipping_ = false;
    skipped_ = 0;
  } else if (size_ > 0) {
    std::size_t length = size_;
    size_ = 0;
    if (onOwnedLine_ && length >= ownedLineBytes) {
      OwnedLine line;
      line.block.reset(data_);
      line.text = data_;
      line.size = length;
      data_ = nullptr;
      capacity_ = 0;
      onOwnedLine_(std::move(line));
    } else {
      onLine_(std::string_view(data_, length));
    }
  }
  release();
}

}  // namespace host
