// Frames are tens of megabytes, allocated and freed every frame on several
// threads. Blocks that large are mapped on their own, so freeing one gives
// it back and the peak is what is live rather than what fragments in the
// heaps of many threads; and they are marked for huge pages, so mapping one
// afresh does not fault it in 4 KB at a time.
#include "cli/shared/large_blocks.h"

#include <malloc.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

void* allocate(std::size_t n) {
  void* p = nullptr;
  if (n >= cli::kLargeBlock) {
    if (::posix_memalign(&p, kHugePage, n) != 0) throw std::bad_alloc();
    ::madvise(p, n / kHugePage * kHugePage, MADV_HUGEPAGE);
    return p;
  }
  p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace cli {
void useLargeBlocks() {
  ::mallopt(M_MMAP_THRESHOLD, int(kLargeBlock));
  // A fixed mapping threshold fixes the trimming one at 128 KB: every
  // encoder's state freed at the top of a heap would be given back, and
  // faulted in again for the next block of scanlines.
  ::mallopt(M_TRIM_THRESHOLD, int(2 * kLargeBlock));
}
}  // namespace cli

void* operator new(std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
