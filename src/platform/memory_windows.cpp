#include <malloc.h>

#include "platform/memory.hpp"

namespace tavro::platform {

// The C runtime's heap gives its free blocks back to the system on request.
void ReleaseFreeMemory() { _heapmin(); }

}  // namespace tavro::platform
