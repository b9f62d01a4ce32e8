#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

void advise_huge_pages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  // madvise wants a page-aligned start; the block's first partial page is
  // left out.
  const uintptr_t page = 4096;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}
