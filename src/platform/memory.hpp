// Handing memory that the program has freed back to the operating system.
#pragma once

#include <cstddef>

namespace tavro::platform {

// Returns the allocator's free pages to the system, so the resident size
// falls again after a large answer instead of staying at its peak. Costs a
// walk over the heap: call it after large work, not after every request.
// What the program's parts let go of when quiet (base/quiet.hpp) goes first.
void ReleaseFreeMemory();

// Caps the heaps the allocator keeps for its threads at `n`. Each heap
// keeps what its threads freed, so a pool of many threads would otherwise
// hold many copies of a burst's memory. Call it before the threads start.
void LimitAllocatorHeaps(int n);

// A block of `bytes` straight from the system, zeroed, and given back to it
// whole when freed: for large working memory that must not stay in the
// allocator's heaps after use. Null when the system has none.
void* MapPages(std::size_t bytes);
void UnmapPages(void* block, std::size_t bytes);

}  // namespace tavro::platform
