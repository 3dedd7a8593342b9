#include "platform/MemoryAdvice.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <mutex>

namespace platform {

void MemoryAdvice::willFillLargeBuffer(void* data, std::size_t size) {
  if (!data || size < largeBufferSize) return;
  // Transparent huge pages apply to whole 2 MiB pages inside the range.
  constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(hugePage - 1);
  if (end <= begin) return;
#ifdef MADV_HUGEPAGE
  // Failure (no huge-page support, memory not from mmap) leaves normal pages.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

void MemoryAdvice::willReuseBuffersOf(std::size_t size) {
  // The allocator gives blocks above its mapping threshold back to the
  // system when they are freed, and trims its heap once the free space at
  // its top passes its trim threshold: either way every chunk's buffers
  // come back as fresh pages. Below largeBufferSize, buffers stay in the
  // heap and up to keptFreeBytes of free heap stay with the process. Large
  // buffers (whole files) keep their own mappings and huge pages.
  constexpr std::size_t keptFreeBytes = std::size_t{64} << 20;
  if (size == 0 || size >= largeBufferSize) return;
  static std::once_flag tuned;
  std::call_once(tuned, [] {
    (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(largeBufferSize));
    (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(keptFreeBytes));
  });
}

void MemoryAdvice::willReportIdle() {
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(mappedBufferSize));
  // Small blocks freed join their free neighbours at once instead of
  // waiting in the allocator's fast lists: a burst of them (the entries of a
  // large listing, on a worker's own heap) then comes back to that heap's
  // top as it is freed, and the heap shrinks past its trim threshold, which
  // wentIdle() cannot do for it. The per-thread cache still serves the
  // common small allocations.
  (void)mallopt(M_MXFAST, 0);
}

void MemoryAdvice::wentIdle() {
  // Every arena, and whole free pages inside the heap as well as at its top.
  (void)malloc_trim(0);
}

}  // namespace platform
