// MemoryAdvice: hints to the platform about how a process will use memory.
//
// willFillLargeBuffer(data, size): `size` bytes at `data`, freshly allocated
// and not yet written, are about to be filled in one pass (a whole file read
// into memory, its Base64 text). The platform may back them with large pages
// so that filling them costs a few hundred page faults instead of a hundred
// thousand. Only a hint: it never fails, changes no content, and does nothing
// for small buffers. Any thread.
//
// willReuseBuffersOf(size): buffers of about `size` bytes are about to be
// made and dropped over and over (one per chunk of a chunked read, and the
// texts made of each). The platform may keep memory given back for the next
// one instead of returning it to the system each time (which costs a page
// fault per page per chunk), within a bound of its own. Only a hint.
//
// wentIdle(): the process has nothing under way and expects nothing soon
// (the host calls it once its calls have stopped for a while, see
// QuietPeriod). The platform gives the free pages of every heap back to the
// system, and the free top of the main one: what a burst of allocations
// left scattered. The free top of a heap a thread made for itself stays
// (what willReuseBuffersOf kept there among it). Costs milliseconds for a
// large heap, so not for a busy path. Any thread.
//
// willReportIdle(): the process will call wentIdle() when it is idle.
// The platform keeps buffers where wentIdle() can give them back: from
// mappedBufferSize up, each buffer gets a mapping of its own, returned when
// it is freed. (Left to itself the allocator raises that bound after the
// first large buffer is freed, and then keeps large buffers in the heaps
// it makes for each thread, whose free top a trim cannot return.)
// willReuseBuffersOf raises the bound again for its chunks. Small blocks
// join their free neighbours as soon as they are freed, so that a thread's
// heap shrinks on its own once a burst of them (a large listing's entries)
// is gone. Call once, before the process starts its threads.
#pragma once

#include <cstddef>

namespace platform {

class MemoryAdvice {
 public:
  // Buffers below this size are left alone.
  static constexpr std::size_t largeBufferSize = std::size_t{8} << 20;
  static constexpr std::size_t mappedBufferSize = std::size_t{1} << 20;

  static void willFillLargeBuffer(void* data, std::size_t size);
  static void willReuseBuffersOf(std::size_t size);
  static void willReportIdle();
  static void wentIdle();
};

}  // namespace platform
