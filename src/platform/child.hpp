// A program run as our child, with its standard output and error read
// through pipes as they come, its end waited for, and a way to end it.
//
//   auto c = TRY(Child::Start({.program = exe, .args = {"serve"}}, on_out, on_err));
//   int code = c->Wait();        // the program has ended
//   c->FinishOutput(5s);         // what it wrote is all handed on
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tavro::platform {

struct ChildOptions {
  std::string program;  // the program's path (never looked up, never a shell)
  std::vector<std::string> args = {};
  // NAME=value entries over our own environment; an entry replaces one of
  // the same name (names compare as the system compares them).
  std::vector<std::string> env = {};
  // The program ends when this process ends, however it ends: on Windows a
  // job object that kills its processes when the last handle to it goes
  // (the program is put in it before it runs its first instruction); on
  // Linux the kernel's parent-death signal (SIGKILL), from a thread that
  // lives as long as the process, since the signal follows the forking
  // thread rather than the process.
  bool tied = false;
};

// Receives output as it arrives, in pieces of any size, on a thread of the
// child's own (one per stream).
using OutputSink = std::function<void(std::string_view bytes)>;

class Child {
 public:
  // Starts the program with standard input on the null device and, on
  // Windows, no console window. Fails with "start <program>: <reason>" when
  // it cannot run at all.
  static Result<std::unique_ptr<Child>> Start(const ChildOptions& options, OutputSink out, OutputSink err);

  // Stops reading. A program still running is left to run.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  long Pid() const;

  // Why a tied program is not tied to us after all (it runs regardless);
  // none when it is, or was not asked to be.
  const std::optional<Error>& TieError() const;

  // Blocks until the program has ended and returns its exit code, -1 when
  // it left none (ended by a signal). Call it once.
  int Wait();

  // Ends the program at once (SIGKILL; TerminateProcess). Succeeds also when
  // it has already ended. Safe while another thread is in Wait.
  Result<void> Kill();

  // Waits until both streams have reached their end, at most `limit`, then
  // stops reading them: a program of the program's own that holds them open
  // cannot keep us waiting.
  void FinishOutput(std::chrono::milliseconds limit);

 private:
  struct Impl;
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro::platform
