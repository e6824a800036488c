// The supervisor keeps one server for the launcher's data folder alive: it
// starts the program itself as a child with `serve`, reads the child's
// ready line and error lines, polls its status over the control channel,
// restarts it after a crash with growing delays (1, 2, 4, 8, 16 s), gives up
// after the sixth crash within 60 s and waits for Retry, asks the child to
// stop and kills it when it does not, and, when a server of the same shop
// already runs without it, watches that server instead of starting another.
//
// What the tray should show is published as a State on a queue that holds
// only the newest one:
//
//   Supervisor sup({.exe = self, .data_dir = dir});
//   std::jthread run([&](std::stop_token st) { result = sup.Run(st); });
//   while (auto st = sup.States().Next()) Show(*st);   // ends after "stopped"
//
// A supervisor runs once; a new start after "stopped" needs a new one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "launcher/launcher.hpp"
#include "launcher/lines.hpp"

namespace tavro::launcher {

// Why Run ended, besides a stop (success) and the end of its context
// (platform::ErrCancelled).
inline constexpr Sentinel ErrRunTwice{"launcher: Supervisor.Run called twice"};
inline constexpr Sentinel ErrWatchEnded{"the watched server stopped answering"};
inline constexpr Sentinel ErrQuit{"tavro was asked to quit"};
inline constexpr Sentinel ErrInstall{"tavro was asked to install an update"};
// Backup without an own running child.
inline constexpr Sentinel ErrNotRunning{"tavro is not running"};

// The messages of the "failed" state.
inline constexpr const char* kAnotherCopyMessage = "Another copy of Tavro is using this shop's data.";
inline constexpr const char* kCouldNotStartMessage = "Tavro couldn't start. Send diagnostics to support.";
inline constexpr const char* kKeepsStoppingMessage =
    "Tavro keeps stopping. Use Retry, or send diagnostics to support.";

// For tests: this many milliseconds in place of each second of the waits
// between restarts (TAVRO_TEST_RESTART_UNIT_MS, read when a supervisor is
// made).
inline constexpr const char* kRestartUnitEnv = "TAVRO_TEST_RESTART_UNIT_MS";

struct State {
  std::string phase = {};                  // "starting", "running", "restarting", "failed" or "stopped"
  int port = 0;                            // the running server's; 0 unless running
  bool lan_mode = false;                   // from the last status poll of its own child
  std::vector<std::string> lan_urls = {};  // likewise
  std::string update_ready = {};           // likewise: the version ready to install
  std::string message = {};                // in "failed": the reason, for the user
  bool watching = false;                   // the running server is not its own child
  bool operator==(const State&) const = default;
};

// A queue of one state: a new state replaces one not yet read, so the
// reader only ever sees the newest. Closed after the final "stopped".
class StateQueue {
 public:
  // The waiting state, once there is one; none once the queue is closed and
  // empty, or on a stop request.
  std::optional<State> Next(std::stop_token stop = {});
  // The waiting state, if any, without waiting.
  std::optional<State> TryNext();
  // Calls `wake` after every state put and at the close, so a loop that
  // waits for several things at once learns of it. Called with no lock held.
  void OnChange(std::function<void()> wake);

  // The supervisor's (or a stand-in's) side.
  void Put(State st);  // never waits
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<State> slot_;
  bool closed_ = false;
  std::function<void()> wake_;
};

struct SupervisorConfig {
  std::string exe = {};                // the program to start: the launcher's own
  std::vector<std::string> args = {};  // empty: "serve", "--data-dir", data_dir
  std::string data_dir = {};           // the shop's data folder
  std::vector<std::string> env = {};   // NAME=value entries over the launcher's environment
  std::function<Instant()> now = {};   // the clock of the crash window; the system's when empty
  // Replaces the wait between restarts (which a stop cuts short) when set.
  std::function<void(std::chrono::nanoseconds)> sleep = {};
  // How long a stop waits for the child before killing it; below 1 ns: 45 s.
  std::chrono::nanoseconds stop_grace{0};
  bool watch_only = false;  // never start a child, only watch another's server
  bool install_ok = false;  // the child may exit to install an update (TAVRO_LAUNCHER_INSTALL=1)
};

// The periods of the checks, shorter in tests.
struct SupervisorPeriods {
  std::chrono::milliseconds status_every{30000};  // the own child's status poll
  std::chrono::milliseconds health_every{10000};  // the search for a watched server
};

// The search for this shop's running server (findRunning).
using FindRunningFn = std::function<Result<int>(std::stop_token, const std::string& data_dir)>;

// What the launcher's loop asks of a supervisor (Supervisor below; tests
// put stand-ins in its place).
class Supervised {
 public:
  virtual ~Supervised() = default;
  virtual StateQueue& States() = 0;
  virtual Result<void> Run(std::stop_token ctx) = 0;
  virtual Result<void> Stop(std::stop_token ctx) = 0;
  virtual void Retry() = 0;
  virtual bool Spawned() const = 0;
  virtual Result<std::pair<std::string, bool>> Backup(std::stop_token ctx) = 0;
};

class Supervisor final : public Supervised {
 public:
  explicit Supervisor(SupervisorConfig config, FindRunningFn find = findRunning,
                      SupervisorPeriods periods = {});
  ~Supervisor() override;
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  StateQueue& States() override { return states_; }

  // The supervision loop, until a stop, the end of `ctx`, the child's quit
  // or install exit, or (watch_only) the watched server's end. Once only.
  Result<void> Run(std::stop_token ctx) override;

  // Stops supervising: wakes every wait and stops the own child (asks it to
  // quit, kills it after the grace or at the end of `ctx`). Harmless again.
  Result<void> Stop(std::stop_token ctx = {}) override;

  // In "failed", asks for one more start; elsewhere does nothing.
  void Retry() override;

  // An own child runs, or an own run ended with another exit code than 3
  // (a start that failed included).
  bool Spawned() const override;

  // A snapshot now, taken by the own running child: its name and whether a
  // new file was made. ErrNotRunning without one (a watched server too).
  Result<std::pair<std::string, bool>> Backup(std::stop_token ctx) override;

  // For tests: the own running child's process id; 0 when there is none.
  long ChildPid() const;

 private:
  struct Child;
  struct Outcome {
    int code = -1;
    bool by_stop = false;
  };

  Result<void> Finish(Result<void> result);
  void Publish();                       // under mu_
  void LeaveServer(const char* phase);  // under mu_: no server in view
  bool Adopt(std::stop_token halt);
  bool Watch(std::stop_token halt, int port);
  Outcome RunChild(std::stop_token ctx);
  void PollStatus(std::stop_token stop, const std::shared_ptr<Child>& child);
  Result<void> StopChild(std::stop_token ctx, const std::shared_ptr<Child>& child);
  Result<void> KillChild(const std::shared_ptr<Child>& child);
  void WaitForRetry(std::stop_token halt, const std::string& message);
  void WaitBeforeRestart(std::stop_token halt, std::chrono::nanoseconds wait);
  void OnReadyLine(Child& child, const std::string& line);
  void OnErrorLine(std::string line);
  std::string FatalMessage();

  SupervisorConfig cfg_;
  FindRunningFn find_;
  SupervisorPeriods periods_;
  std::chrono::nanoseconds restart_unit_{std::chrono::seconds(1)};
  StateQueue states_;
  std::stop_source halt_;  // Stop, or the end of Run's context
  std::atomic<bool> ran_{false};

  mutable std::mutex mu_;
  std::condition_variable_any cv_;  // any change under mu_
  State st_;
  bool closed_ = false;
  bool stopping_ = false;
  bool retry_ = false;
  std::shared_ptr<Child> cur_;
  ErrorLines errors_;
  bool ran_own_ = false;
};

}  // namespace tavro::launcher
