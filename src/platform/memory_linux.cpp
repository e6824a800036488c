#include <malloc.h>

#include "platform/memory.hpp"

namespace tavro::platform {

// glibc keeps freed memory in its arenas (one per thread that allocated)
// until asked; malloc_trim releases the free pages of every arena, not only
// the top of the main heap.
void ReleaseFreeMemory() { malloc_trim(0); }

void LimitAllocatorHeaps(int n) { mallopt(M_ARENA_MAX, n); }

}  // namespace tavro::platform
