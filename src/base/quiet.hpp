// What parts of the program keep for speed and let go of once the program
// is quiet (platform::ReleaseFreeMemory runs them before it trims the heap).
#pragma once

namespace tavro {

// Adds `fn` to the releasers. Safe from any thread; `fn` must stay callable
// for the program's life.
void AddQuietReleaser(void (*fn)());

// Runs every releaser added, in order.
void RunQuietReleasers();

}  // namespace tavro
