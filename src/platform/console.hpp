// The console of a windowed program, and the process's standard streams.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavro::platform {

// On Windows, a program built without a console window borrows its parent's
// console (a command prompt) for standard output and error where those are
// not already usable, so the command-line modes can print. Other systems
// always have their standard streams: nothing to do.
void AttachParentConsole();

// On Windows, lets go of a console window that was made for this process
// alone (it was started from Explorer, not from a command prompt, and
// writes to that console): the launcher lives in the tray, and an empty
// window beside it would only invite closing it. Output to a pipe or a
// file is kept. Other systems: nothing to do.
void LeaveOwnConsole();

// Standard output and error, as the numbers WriteStd takes.
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// Writes `text` to standard output or error (`fd`, one of the two above)
// as its exact bytes, in one single write, so that a reader of the pipe
// never sees half a line. A failure is ignored.
void WriteStd(int fd, std::string_view text);

// The command line's words after the program's name, as UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace tavro::platform
