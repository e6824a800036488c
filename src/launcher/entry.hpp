// The launcher's entry: its command line, the single-instance lock of the
// data folder, its log, the settling of an interrupted update, the install
// of a downloaded one, and the hand-over to the main loop once the tray is
// ready. Everything it does to the system or to the other packages goes
// through the hooks of Deps, which Main fills with the real operations and
// tests with stand-ins:
//
//   launcher::Deps d = launcher::RealDeps(args, ui, signals.Token());
//   return launcher::Start(std::move(d));
//
// The main loop (loop.cpp) keeps the server running through a supervisor,
// shows its state in the tray, answers the menu, runs the health check of a
// freshly installed version and rolls it back when it does not come up.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "launcher/launcher.hpp"
#include "launcher/supervisor.hpp"
#include "launcher/tray.hpp"
#include "update/state.hpp"
#include "update/swap.hpp"

namespace tavro::launcher {

inline constexpr const char* kUsageLine = "usage: tavro [--data-dir DIR] [--background]";
// Tells a launcher started by its predecessor to wait for launcher.lock.
inline constexpr const char* kRelaunchedEnv = "TAVRO_RELAUNCHED";

// The tray bundle of the process entry: the tray's run (it blocks until the
// tray has ended and calls its function with the tray once it is ready, on
// a thread of its own), and what the tray shows of a state.
struct UI {
  std::function<Result<void>(std::function<void(TrayUI&)>)> run;
  std::function<std::vector<MenuItem>(const State&)> menu = Menu;
  std::function<std::string(const State&)> tooltip = Tooltip;
};

// A launcher this one started to take over (Relaunch), still watched.
class Successor {
 public:
  virtual ~Successor() = default;
  // Its exit code once it has ended (-1 for a death by a signal); none
  // while it runs.
  virtual std::optional<int> Exited() = 0;
  virtual void Kill() = 0;
};

// Frees a lock; calling it again does nothing.
using Release = std::function<void()>;

struct Deps {
  std::vector<std::string> args;  // after the program's name
  std::string exe;                // the running program's path, read once at start
  std::string version;
  std::function<Result<std::string>()> default_data_dir;
  std::function<Result<Release>(const std::string& dir)> acquire;                        // AcquireSingle
  std::function<Result<void>(const std::string& dir, const OpenFn& open)> open_running;  // OpenRunning
  OpenFn open_app;
  OpenFn open_folder;
  std::function<Result<void>(const std::string& exe)> ensure_autostart;
  // Sets up the log of the data folder; gives what closes it.
  std::function<std::function<void()>(const std::string& dir)> setup_log;
  std::function<std::shared_ptr<update::Swapper>(const std::string& dir)> swapper;
  std::function<Result<std::optional<update::SwapState>>(const std::string& dir)> read_swap_state;
  FindRunningFn find_running;
  std::function<std::shared_ptr<Supervised>(SupervisorConfig config)> new_supervisor;
  // Starts a new launcher from `exe` with `args` (Relaunch).
  std::function<Result<std::unique_ptr<Successor>>(const std::string& exe,
                                                   const std::vector<std::string>& args)>
      relaunch;
  // The health probe of the shop's own server, whose port `port` gives (0:
  // none running).
  std::function<update::HealthProbe(const std::string& dir, std::function<int()> port)> healthy;
  std::stop_token interrupt;  // an interrupt or termination signal
  UI ui;
  std::chrono::milliseconds stop_wait{60000};
  std::chrono::milliseconds run_wait{15000};
  std::chrono::milliseconds verify_within{120000};
  std::chrono::milliseconds tooltip_for{10000};
  // A successor started after an install must take launcher.lock and stay
  // up this long, or this launcher (the previous version) rolls it back;
  // it is looked at this often.
  std::chrono::milliseconds successor_within{30000};
  std::chrono::milliseconds successor_every{100};
};

// The launcher's process exit code for `args` with the tray bundle `ui`:
// 0 after a normal end, when another launcher holds the data folder, and
// after starting its successor; 1 for a command-line error or a data folder
// that cannot be found, made or locked.
int Main(const std::vector<std::string>& args, UI ui);

// The real hooks.
Deps RealDeps(std::vector<std::string> args, UI ui, std::stop_token interrupt);

// The start-up with the hooks of `deps`, then the tray and the main loop.
int Start(Deps deps);

// Takes launcher.lock of the data folder (made with its parents when
// missing: "create data folder: ..."). Held by another launcher:
// ErrAnotherLauncher, at once, or after retrying every 100 ms for 10 s when
// TAVRO_RELAUNCHED is set (which is then taken out of the environment, so
// no child inherits it). A failing lock call: "lock data folder: ...".
Result<Release> AcquireSingle(const std::string& data_dir);

// Starts a new launcher from `exe` with `args` and TAVRO_RELAUNCHED=1,
// detached (no console, a session of its own, not tied to this one).
Result<std::unique_ptr<Successor>> Relaunch(const std::string& exe, const std::vector<std::string>& args);

// Asks this shop's server on the port `port` gives which version it runs
// (2 s): update::ErrNotStarted while the port is 0; "the server ended
// before it answered" while it is below 0 (the server has ended and not
// run since); "the server is not answering" when it does not answer as
// this shop.
update::HealthProbe shopHealth(const std::string& data_dir, std::function<int()> port);

}  // namespace tavro::launcher
