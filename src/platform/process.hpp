// Starting a program that runs on by itself.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace tavro::platform {

// A program and its arguments, passed as they are (never through a shell).
struct Command {
  std::string program;  // a path, or a name looked up in $PATH
  std::vector<std::string> args;
  bool operator==(const Command&) const = default;
};

// Starts `cmd` detached: in a session of its own (no controlling terminal,
// so a Ctrl-C meant for us does not reach it), with standard input and
// output on the null device, default signal handling, and no need for us to
// wait for it. Fails only when the program could not be started.
Result<void> StartDetached(const Command& cmd);

}  // namespace tavro::platform
