// Handing memory that the program has freed back to the operating system.
#pragma once

namespace tavro::platform {

// Returns the allocator's free pages to the system, so the resident size
// falls again after a large answer instead of staying at its peak. Costs a
// walk over the heap: call it after large work, not after every request.
void ReleaseFreeMemory();

}  // namespace tavro::platform
