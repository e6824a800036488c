// The scheduling priority of background work.
#pragma once

namespace tavro::platform {

// Lowers the calling thread's priority below the program's other threads,
// so long background work (compressing a snapshot) takes the processors
// only when the till's requests leave them free.
void LowerThreadPriority();

}  // namespace tavro::platform
