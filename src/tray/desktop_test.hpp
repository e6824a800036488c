// For the Linux tray's tests and benchmark: a display (Xvfb) and a private
// session bus with a stand-in desktop panel on it (testdata/panel.py, whose
// opening comment lists what it can be asked), set up for this process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/testenv.hpp"

extern char** environ;

namespace tavro::tray::testing {

// A program of the caller's, with its standard input and output as pipes
// when asked, and one more write end passed on as descriptor 3.
struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output, or what it writes on descriptor 3

  static Child Start(std::vector<std::string> args, bool talk) {
    Child c;
    int to[2] = {-1, -1}, from[2] = {-1, -1};
    if ((talk && ::pipe2(to, O_CLOEXEC) != 0) || ::pipe2(from, O_CLOEXEC) != 0) return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (talk) {
      posix_spawn_file_actions_adddup2(&fa, to[0], 0);
      posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    } else {
      posix_spawn_file_actions_adddup2(&fa, from[1], 3);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (talk) ::close(to[0]);
    ::close(from[1]);
    c.in = to[1];
    c.out = from[0];
    return c;
  }

  // The next line it writes (without its line feed); empty at its end.
  std::string ReadLine() const {
    std::string line;
    char ch = 0;
    while (::read(out, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
  }

  void Stop(int sig) {
    if (in >= 0) ::close(in);
    if (pid > 0 && sig != 0) ::kill(pid, sig);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    if (out >= 0) ::close(out);
    pid = in = out = -1;
  }
};

// A display and a session bus with the panel on it, for this process: its
// DISPLAY and DBUS_SESSION_BUS_ADDRESS point at them. Keep it for the rest
// of the process once a tray has run: GTK keeps its display open until the
// process ends, and a display gone under it would end the process.
class Desktop {
 public:
  explicit Desktop(const std::string& panel) {
    xvfb_ =
        Child::Start({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "320x240x24"}, false);
    const std::string display = xvfb_.ReadLine();
    if (display.empty()) {
      problem_ = "Xvfb did not start (scripts/install-deps installs xvfb)";
      return;
    }
    SetEnv("DISPLAY", ":" + display);
    SetEnv("NO_AT_BRIDGE", "1");  // no accessibility bus to start
    UnsetEnv("WAYLAND_DISPLAY");
    // Debian's own Python: the modules for the bus are installed for it.
    panel_ = Child::Start({"dbus-run-session", "--", "/usr/bin/python3", panel}, true);
    const std::string hello = panel_.ReadLine();
    const auto bus = nlohmann::json::parse(hello, nullptr, false);
    if (!bus.is_object() || !bus.contains("bus")) {
      problem_ = "the panel did not start (dbus, python3-dbus): " + hello;
      return;
    }
    SetEnv("DBUS_SESSION_BUS_ADDRESS", bus["bus"].get<std::string>());
  }
  ~Desktop() {
    panel_.Stop(0);  // its input closed, it ends, and the bus with it
    xvfb_.Stop(SIGTERM);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Empty once the display and the panel are up, else what went wrong.
  const std::string& Problem() const { return problem_; }

  // Sends the panel one request and returns its answer.
  nlohmann::json Ask(const nlohmann::json& request) {
    if (!Send(request)) return {{"error", "the panel has gone"}};
    return Answer();
  }
  // The two halves of Ask, for a caller with something to do in between.
  bool Send(const nlohmann::json& request) {
    const std::string line = request.dump() + "\n";
    return ::write(panel_.in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  nlohmann::json Answer() {
    const std::string reply = panel_.ReadLine();
    const auto got = nlohmann::json::parse(reply, nullptr, false);
    if (!got.is_object()) return {{"error", "the panel answered " + reply}};
    return got;
  }

 private:
  Child xvfb_, panel_;
  std::string problem_;
};

}  // namespace tavro::tray::testing
