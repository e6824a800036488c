#include <malloc.h>
#include <sys/mman.h>

#include "base/quiet.hpp"
#include "platform/memory.hpp"

namespace tavro::platform {

// glibc keeps freed memory in its arenas (one per thread that allocated)
// until asked; malloc_trim releases the free pages of every arena, not only
// the top of the main heap.
//
// In a build with AddressSanitizer the sanitizer's allocator serves every
// allocation and glibc's heap is never set up: its trim has nothing to give
// back, and two threads trimming at once both set that heap up and crash.
void ReleaseFreeMemory() {
  RunQuietReleasers();
#if !defined(__SANITIZE_ADDRESS__)
  malloc_trim(0);
#endif
}

void LimitAllocatorHeaps(int n) { mallopt(M_ARENA_MAX, n); }

void* MapPages(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void UnmapPages(void* block, std::size_t bytes) {
  if (block != nullptr) munmap(block, bytes);
}

}  // namespace tavro::platform
