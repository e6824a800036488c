// The console of a windowed program.
#pragma once

namespace tavro::platform {

// On Windows, a program built without a console window borrows its parent's
// console (a command prompt) for standard output and error where those are
// not already usable, so the command-line modes can print. Other systems
// always have their standard streams: nothing to do.
void AttachParentConsole();

}  // namespace tavro::platform
