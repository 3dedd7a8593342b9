#include "platform/MemoryAdvice.h"

#include <sys/mman.h>

#include <cstdint>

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

}  // namespace platform
