// End-to-end test support: the real `tavro` binary in a temporary data
// folder, with its standard output and error collected.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/tempdir.hpp"

namespace tavro::testing {

using TempDir = ::tavro::TempDir;

// The path of the tavro binary under test (TAVRO_BIN, set by CTest).
std::string TavroBin();

struct Ready {
  int port = 0;
  std::string boot;
};

// Another program to run, by its path.
struct Program {
  std::string path;
};

class Process {
 public:
  // Starts the binary with `args`; `env` entries ("K=V") are added to the
  // environment, each in place of one of the same name.
  explicit Process(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
      : Process(Program{TavroBin()}, args, env) {}
  // Starts another program the same way.
  Process(const Program& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {});
  ~Process();  // kills the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // How long a wait gives a process that is sure to get there. Every wait
  // ends on its event; this only bounds a test that would hang: a sanitizer
  // build on a loaded two-core machine took 16 s to start a fresh shop.
  static constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(120);

  // The n-th ready line (0-based) once it is printed, or none after `limit`.
  std::optional<Ready> WaitReady(std::size_t n = 0, std::chrono::milliseconds limit = kPatience);
  // True once standard output holds `text`, false after `limit`.
  bool WaitOutput(const std::string& text, std::chrono::milliseconds limit = kPatience);
  // The same for standard error.
  bool WaitStderr(const std::string& text, std::chrono::milliseconds limit = kPatience);
  // The exit code once the process ends, or none after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit = kPatience);
  void Signal(int sig);
  int Pid() const { return pid_; }
  std::string Stdout();
  std::string Stderr();

 private:
  void Reader(int fd, std::string* into);
  int pid_ = -1;
  int exit_code_ = -1;
  bool exited_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  std::thread out_thread_, err_thread_;
};

// A port of 127.0.0.1 that no one listens on now.
int FreePort();

// Runs the binary to its end and returns {exit code, stdout, stderr}.
struct Outcome {
  int code = -1;
  std::string out, err;
};
Outcome RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

}  // namespace tavro::testing
