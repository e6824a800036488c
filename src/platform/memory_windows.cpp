#include <malloc.h>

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

}  // namespace tavro::platform
