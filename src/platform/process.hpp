// Starting a program that runs on by itself.
#pragma once

#include <memory>
#include <optional>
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

// A program started as StartDetached starts one (no console, a session or
// process group of its own, the null device for its standard streams, not
// tied to us), with `env` entries (NAME=value) over our environment, whose
// end we can still learn: the launcher that starts its successor watches
// whether it comes up. Dropping the object leaves the program running.
class Watched {
 public:
  static Result<std::unique_ptr<Watched>> Start(const Command& cmd, const std::vector<std::string>& env);
  ~Watched();
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  long Pid() const;
  // Its exit code once it has ended (-1 when a signal ended it); none while
  // it runs. Never waits.
  std::optional<int> Exited();
  // Ends it at once; succeeds also when it has already ended.
  Result<void> Kill();

 private:
  struct Impl;
  explicit Watched(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro::platform
