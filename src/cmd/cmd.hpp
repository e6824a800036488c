// The process entry: the launcher, `serve` and `quit`.
#pragma once

namespace tavro::cmd {

// Runs the sub-command of argv and returns the process exit code.
int Main(int argc, char** argv);

}  // namespace tavro::cmd
