// The launcher's entry and start-up, up to the hand-over to the main loop.
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/path.hpp"
#include "config/config.hpp"
#include "control/control.hpp"
#include "flags/flags.hpp"
#include "fsx/fsx.hpp"
#include "instance/lock.hpp"
#include "launcher/entry.hpp"
#include "launcher/record.hpp"
#include "logging/logging.hpp"
#include "platform/platform.hpp"
#include "version/version.hpp"

namespace tavro::launcher {

using internal::Launcher;

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto kRelaunchedWait = 10s;
constexpr auto kLockRetryEvery = 100ms;
// A rollback after a successor died waits this long for its server (tied
// to it, so ending with it) to let go of the shop's instance lock.
constexpr auto kServerGoneWithin = 15s;

void PrintError(const Error& e) { platform::WriteStd(platform::kStderr, "tavro: " + e.Text() + "\n"); }

class WatchedSuccessor final : public Successor {
 public:
  explicit WatchedSuccessor(std::unique_ptr<platform::Watched> w) : w_(std::move(w)) {}
  std::optional<int> Exited() override { return w_->Exited(); }
  // A child that will not die shows as one that has not exited, which the caller watches.
  void Kill() override { (void)w_->Kill(); }

 private:
  std::unique_ptr<platform::Watched> w_;
};

// Waits `wait` unless the launcher is interrupted first; false then.
bool Pause(Launcher& l, std::chrono::milliseconds wait) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, l.d.interrupt, wait, [] { return false; }) && !l.d.interrupt.stop_requested();
}

// Whether the successor came up: it took launcher.lock and has not died
// within the time it was given, or it settled its update (the record left
// "swapped"), or it ended normally. A successor that never took the lock
// in that time is ended. Gives the reason it did not come up.
std::optional<std::string> SuccessorFailed(Launcher& l) {
  const auto deadline = Steady::now() + l.d.successor_within;
  bool took_lock = false;
  for (;;) {
    if (const std::optional<int> code = l.successor->Exited()) {
      if (*code == 0) return std::nullopt;
      return "it ended with exit code " + std::to_string(*code);
    }
    const std::optional<update::SwapState> st = internal::ReadSwap(l);
    if (!st || st->phase != "swapped" || !update::SameVersion(st->from, l.d.version)) return std::nullopt;
    if (!took_lock) {
      auto probe = l.d.acquire(l.dir);
      if (probe) {
        (*probe)();
      } else if (probe.error().Is(ErrAnotherLauncher)) {
        took_lock = true;
      }
    }
    if (Steady::now() >= deadline) {
      if (took_lock) return std::nullopt;
      l.successor->Kill();
      return "it did not take over the data folder in time";
    }
    if (!Pause(l, l.d.successor_every)) return std::nullopt;
  }
}

// After an install this launcher (the previous version, its file now E.old)
// watches the new one: a new version that cannot even start its launcher
// is rolled back from here, as no check of its own will ever run.
void WatchSuccessor(Launcher& l) {
  const std::optional<std::string> why = SuccessorFailed(l);
  if (!why) return;
  logging::Error("update: the new version did not start; going back to the previous one", {{"reason", *why}});
  update::SwapOutcome back;
  const auto deadline = Steady::now() + kServerGoneWithin;
  for (;;) {
    back = l.sw->Rollback();
    if (back.result || !back.result.error().Is(update::ErrServerRunning) || Steady::now() >= deadline) break;
    if (!Pause(l, l.d.successor_every)) return;
  }
  if (!back.result) logging::Error("update: roll back", {{"err", back.result.error()}});
  if (!back.relaunch) return;
  l.watch_successor = false;
  // A failure is logged there.
  (void)internal::StartSuccessor(l, l.relaunch_args);
}

// Parses the command line into the record; the exit code when it must end.
std::optional<int> ParseArgs(Launcher& l) {
  std::string data_dir;
  flags::FlagSet fs("tavro");
  fs.String("data-dir", &data_dir, "data folder (default: OS-specific)");
  fs.Bool("background", &l.background, "start without opening the app window");
  std::string usage;
  if (auto parsed = fs.Parse(l.d.args, &usage); !parsed) {
    platform::WriteStd(platform::kStderr, usage);
    return 1;
  }
  if (!fs.Rest().empty()) {
    platform::WriteStd(platform::kStderr, std::string(kUsageLine) + "\n");
    return 1;
  }
  if (data_dir.empty()) {
    auto dir = l.d.default_data_dir();
    if (!dir) {
      PrintError(dir.error());
      return 1;
    }
    data_dir = *dir;
  }
  l.dir = data_dir;
  return std::nullopt;
}

// The start-up up to the loop's end; the exit code.
int StartUp(Launcher& l, Release& release, std::function<void()>& close_log) {
  if (const auto code = ParseArgs(l)) return *code;

  auto held = l.d.acquire(l.dir);
  if (!held) {
    if (!held.error().Is(ErrAnotherLauncher)) {
      PrintError(held.error());
      return 1;
    }
    if (!l.background)
      if (auto opened = l.d.open_running(l.dir, l.d.open_app); !opened)
        logging::Warn("launcher: open the running app", {{"err", opened.error()}});
    return 0;
  }
  release = *held;
  close_log = l.d.setup_log(l.dir);

  l.sw = l.d.swapper(l.dir);
  l.relaunch_args = l.d.args;

  if (auto port = l.d.find_running(l.ctx.get_token(), l.dir); port) {
    logging::Warn("launcher: this shop's server is already running; updates wait for the next start",
                  {{"port", *port}});
  } else {
    internal::Settle(l, 2);
  }

  if (l.must_relaunch && internal::StartSuccessor(l, l.relaunch_args)) return 0;

  if (auto autostart = l.d.ensure_autostart(l.d.exe); !autostart)
    logging::Warn("launcher: start at login", {{"err", autostart.error()}});

  bool started = false;
  Result<void> ran = l.d.ui.run([&](TrayUI& tray) {
    started = true;
    internal::RunLoop(l, tray);
  });
  if (!started) {
    logging::Error("launcher: the tray ended before it was ready", {{"err", ran ? "" : ran.error().Text()}});
  }
  return 0;
}

}  // namespace

namespace internal {

std::optional<update::SwapState> ReadSwap(Launcher& l) {
  auto st = l.d.read_swap_state(l.dir);
  if (!st) {
    logging::Error("update: read update state", {{"err", st.error()}});
    return std::nullopt;
  }
  return *st;
}

Result<void> InstallHandOff(Launcher& l) {
  auto hold = l.sw->HoldFolder();
  if (!hold) {
    logging::Error("update: install the downloaded version", {{"err", hold.error()}});
    return Fail(hold.error());
  }
  auto before = l.d.read_swap_state(l.dir);
  update::SwapOutcome out = l.sw->PrepareSwap();
  if (!out.result) logging::Error("update: install the downloaded version", {{"err", out.result.error()}});
  auto after = l.d.read_swap_state(l.dir);
  if (out.relaunch) {
    l.must_relaunch = true;
  } else if (!before && !after) {
    logging::Error("update: read update state", {{"err", after.error()}});
  } else if (!before || !after) {
    logging::Error(
        "update: read update state; restarting to be safe",
        {{"before", before ? "" : before.error().Text()}, {"after", after ? "" : after.error().Text()}});
    l.must_relaunch = true;
  } else if (*before != *after) {
    l.must_relaunch = true;
  }
  return out.result;
}

void Settle(Launcher& l, int passes) {
  // No server may start while an install is settled or made: one that is
  // migrating or applying a restore does not answer yet, but holds the
  // shop's instance lock.
  auto hold = l.sw->HoldFolder();
  if (!hold) {
    if (hold.error().Is(update::ErrServerRunning))
      logging::Warn("launcher: this shop's server is starting; updates wait for the next start");
    else
      logging::Error("update: settle an interrupted update", {{"err", hold.error()}});
    return;
  }
  for (int pass = 0; pass < passes; ++pass) {
    update::SwapOutcome out = l.sw->Reconcile();
    if (!out.result) logging::Error("update: settle an interrupted update", {{"err", out.result.error()}});
    if (out.relaunch) {
      l.must_relaunch = true;
      return;
    }
    const std::optional<update::SwapState> st = ReadSwap(l);
    if (st && st->phase == "swapped" && update::SameVersion(st->from, l.d.version)) {
      logging::Warn("update: a rollback is not finished");
      continue;
    }
    // A failure is logged there.
    (void)InstallHandOff(l);
    return;
  }
}

Result<void> StartSuccessor(Launcher& l, const std::vector<std::string>& args) {
  l.must_relaunch = true;
  l.relaunch_args = args;
  // Started into a new version that still has to pass its check: this
  // launcher is the previous version, the one to fall back on.
  const std::optional<update::SwapState> st = ReadSwap(l);
  const bool watch = st && st->phase == "swapped" && update::SameVersion(st->from, l.d.version);
  auto started = l.d.relaunch(l.d.exe, args);
  if (!started) {
    logging::Error("launcher: could not restart Tavro", {{"err", started.error()}});
    return Fail(started.error());
  }
  l.successor = std::move(*started);
  l.watch_successor = watch && l.successor != nullptr;
  return {};
}

}  // namespace internal

int Start(Deps deps) {
  Launcher l;
  l.d = std::move(deps);
  Release release;
  std::function<void()> close_log;
  const int code = StartUp(l, release, close_log);
  if (l.successor) {
    // The successor waits for the lock.
    if (release) release();
    if (l.watch_successor) WatchSuccessor(l);
  }
  l.ctx.request_stop();
  if (release) release();
  if (close_log) close_log();
  return code;
}

Result<Release> AcquireSingle(const std::string& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(PathOf(data_dir), ec);
  if (ec) return Fail("create data folder: " + ec.message());
  std::chrono::milliseconds wait{0};
  if (!platform::Getenv(kRelaunchedEnv).empty()) {
    wait = kRelaunchedWait;
    platform::Unsetenv(kRelaunchedEnv);
  }
  const auto deadline = Steady::now() + wait;
  for (;;) {
    auto lock = instance::AcquireFile(data_dir, "launcher.lock");
    if (lock) {
      auto held = std::make_shared<instance::Lock>(std::move(*lock));
      // The lock's file is closed whatever the unlock says, and the lock goes with it.
      return Release([held] { (void)held->Release(); });
    }
    if (!lock.error().Is(instance::ErrAlreadyRunning)) return Fail(lock.error());
    if (Steady::now() >= deadline) return Fail(Error(ErrAnotherLauncher));
    std::this_thread::sleep_for(kLockRetryEvery);
  }
}

Result<std::unique_ptr<Successor>> Relaunch(const std::string& exe, const std::vector<std::string>& args) {
  auto started =
      TRY_WRAP(platform::Watched::Start({.program = exe, .args = args}, {std::string(kRelaunchedEnv) + "=1"}),
               "restart Tavro");
  return std::unique_ptr<Successor>(std::make_unique<WatchedSuccessor>(std::move(started)));
}

update::HealthProbe shopHealth(const std::string& data_dir, std::function<int()> port) {
  return [data_dir, port = std::move(port)](std::stop_token stop) -> Result<std::string> {
    const int p = port();
    if (p < 0) return Fail("the server ended before it answered");
    if (p == 0) return Fail(Error(update::ErrNotStarted));
    const std::filesystem::path file = PathOf(data_dir) / "config.json";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
      return Fail(
          Error::WithCauses("stat " + PathText(file) + ": no such file or directory", {fsx::ErrNotExist}));
    const config::Config cfg = TRY(config::Load(data_dir));
    auto v = control::ShopVersion(stop, cfg.instance_id, p, std::chrono::seconds(2));
    if (!v) return Fail("the server is not answering");
    return *v;
  };
}

Deps RealDeps(std::vector<std::string> args, UI ui, std::stop_token interrupt) {
  Deps d;
  d.args = std::move(args);
  d.version = version::Version();
  d.default_data_dir = platform::DefaultDataDir;
  d.acquire = AcquireSingle;
  d.open_running = OpenRunning;
  d.open_app = platform::OpenApp;
  d.open_folder = platform::OpenFolder;
  d.ensure_autostart = platform::EnsureAutostart;
  d.setup_log = [](const std::string& dir) -> std::function<void()> {
    std::shared_ptr<logging::Closer> closer = logging::SetupFile(dir, "launcher.log");
    return [closer] {
      // At shutdown there is nowhere left to report a log that does not close.
      if (closer) (void)closer->Close();
    };
  };
  d.read_swap_state = update::ReadSwapState;
  d.find_running = findRunning;
  d.new_supervisor = [](SupervisorConfig config) -> std::shared_ptr<Supervised> {
    return std::make_shared<Supervisor>(std::move(config));
  };
  d.relaunch = Relaunch;
  d.healthy = shopHealth;
  d.interrupt = std::move(interrupt);
  d.ui = std::move(ui);
  return d;
}

int Main(const std::vector<std::string>& args, UI ui) {
  platform::LeaveOwnConsole();
  auto exe = platform::Executable();
  if (!exe) {
    PrintError(exe.error());
    return 1;
  }
  platform::SignalWatch signals;
  Deps d = RealDeps(args, std::move(ui), signals.Token());
  d.exe = *exe;
  const std::string program = *exe;
  const std::string current = d.version;
  d.swapper = [program, current](const std::string& dir) {
    return std::make_shared<update::Swapper>(program, dir, current);
  };
  return Start(std::move(d));
}

}  // namespace tavro::launcher
