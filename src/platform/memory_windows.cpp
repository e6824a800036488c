#include <malloc.h>
#include <windows.h>

#include "base/quiet.hpp"
#include "platform/memory.hpp"

namespace tavro::platform {

// The C runtime's heap gives its free blocks back to the system on request.
void ReleaseFreeMemory() {
  RunQuietReleasers();
  _heapmin();
}

// The C runtime has one heap for every thread.
void LimitAllocatorHeaps(int) {}

void* MapPages(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void UnmapPages(void* block, std::size_t) {
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace tavro::platform
