// The launcher's main loop: one thread that owns the launcher record and
// the tray, waiting for the first of its events (a state of the supervisor,
// its run's end, the update check's result, Back up now's result, a click,
// the flash's end, a signal or the tray's end) and handling it. Every long
// wait runs on a short task that reports through the inbox.
#include <chrono>
#include <deque>
#include <thread>

#include "fsx/rename.hpp"
#include "launcher/record.hpp"
#include "logging/logging.hpp"
#include "platform/datadir.hpp"
#include "platform/env.hpp"

namespace tavro::launcher::internal {
namespace {

using Steady = std::chrono::steady_clock;

constexpr const char* kRestartFailed = "Could not restart Tavro. Click Retry or restart the computer.";
constexpr const char* kUndoUnfinished =
    "Could not finish undoing an update. Click Retry or restart the computer.";
constexpr const char* kNewNotWorking = "The new version is not working. Restart the computer.";
constexpr const char* kUndoFailed = "Could not undo the update. Click Retry or restart the computer.";
constexpr const char* kBackupSaved = "Backup saved";
constexpr const char* kBackupFailed = "Backup failed";
constexpr const char* kNoRights =
    "Tavro can't install updates from this account. Ask the computer's owner to open Tavro once.";

// The launcher's own arguments, for the successor after an install: the
// new version opens the shop screen.
std::vector<std::string> WithoutBackground(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args)
    if (a != "-background" && a != "--background" && a != "-background=true" && a != "--background=true")
      out.push_back(a);
  return out;
}

std::string ErrText(const Result<void>& r) { return r ? "" : r.error().Text(); }

// Only the fields of its kind are filled: `state` for kState, `click` for kClick, `result` for the
// three that report an outcome, and `gen` for kVerify alone.
struct Event {
  enum Kind { kStop, kState, kRun, kVerify, kBackup, kClick, kFlash } kind;
  State state = {};
  Result<void> result = {};
  std::uint64_t gen = 0;
  std::string click = {};
};

// Takes one event at a time and acts on it; a handler returns true to end the loop. The detached
// tasks started here capture copies of the handles they need and not the Loop, so one that is
// still busy when Run returns does not touch a destroyed object.
class Loop {
 public:
  Loop(Launcher& l, TrayUI& t) : l_(l), t_(t) {}

  void Run() {
    // A stop callback runs at once if the stop was already requested, and Next looks at the token
    // before it waits, so a signal from before the loop is not missed.
    std::stop_callback on_signal(l_.d.interrupt, [in = l_.inbox] { in->Poke(); });
    t_.Clicks().OnChange([in = l_.inbox] { in->Poke(); });
    StartSafely();
    while (!Handle(Next())) {
    }
    // From here on nothing handles events, so the hooks are taken off and a check still under way
    // is told to stop before the tray is asked to quit.
    t_.Clicks().OnChange({});
    if (l_.sup) l_.sup->sup->States().OnChange({});
    if (l_.verify_cancel) l_.verify_cancel->request_stop();
    t_.Quit();
  }

 private:
  // The order of the tests is the order of precedence: stopping beats everything, and a click
  // waits behind results. The tasks store their results and notify under the same mutex, so none
  // can slip in between the look and the wait.
  Event Next() {
    Inbox& in = *l_.inbox;
    std::unique_lock lock(in.mu);
    for (;;) {
      if (l_.d.interrupt.stop_requested() || t_.Clicks().Closed()) return {.kind = Event::kStop};
      if (l_.sup) {
        // States come before the run's end, so what the supervisor last reported is shown before
        // HandleRun drops it.
        if (auto st = l_.sup->sup->States().TryNext())
          return {.kind = Event::kState, .state = std::move(*st)};
        if (l_.sup->run_done) {
          Event e{.kind = Event::kRun, .result = std::move(*l_.sup->run_done)};
          l_.sup->run_done.reset();
          return e;
        }
      }
      if (in.verify_done) {
        Event e{.kind = Event::kVerify,
                .result = std::move(in.verify_done->second),
                .gen = in.verify_done->first};
        in.verify_done.reset();
        return e;
      }
      if (!in.backup_done.empty()) {
        Event e{.kind = Event::kBackup, .result = std::move(in.backup_done.front())};
        in.backup_done.pop_front();
        return e;
      }
      if (auto id = t_.Clicks().TryNext()) return {.kind = Event::kClick, .click = std::move(*id)};
      if (l_.flash_until && Steady::now() >= *l_.flash_until) return {.kind = Event::kFlash};
      // Only a tooltip flash sets a time limit; without one the loop sleeps until it is notified.
      if (l_.flash_until)
        in.cv.wait_until(lock, *l_.flash_until);
      else
        in.cv.wait(lock);
    }
  }

  // True when the loop must end.
  bool Handle(const Event& e) {
    switch (e.kind) {
      case Event::kStop:
        (void)StopServer();
        return true;
      case Event::kState:
        HandleState(e.state);
        return false;
      case Event::kRun:
        return HandleRun(e.result);
      case Event::kVerify:
        // The number was taken when the check began. If that was 3 and Forget or a new supervisor
        // has since made it 4, the result concerns a server already given up and must not cause a
        // rollback.
        if (e.gen != l_.gen) {
          logging::Info("update: dropped the check of a server that has stopped",
                        {{"err", ErrText(e.result)}});
          return false;
        }
        return HandleCheck(e.result);
      case Event::kBackup:
        if (!e.result) {
          logging::Error("launcher: back up now", {{"err", e.result.error()}});
          Flash(kBackupFailed);
        } else {
          Flash(kBackupSaved);
        }
        return false;
      case Event::kClick:
        return HandleClick(e.click);
      case Event::kFlash:
        l_.flash_until.reset();
        // States that came during the flash left the tooltip alone, so it is worked out anew from
        // the latest one.
        t_.SetTooltip(l_.d.ui.tooltip(l_.state));
        return false;
    }
    return false;
  }

  bool HandleRun(const Result<void>& result) {
    // Three ways to end: a watch that is over starts afresh, an install exit goes on to the swap,
    // and everything else, success included, closes the launcher.
    if (!result && result.error().Is(ErrWatchEnded)) {
      ClearSupervisor();
      StartSafely();
      return false;
    }
    if (!result && result.error().Is(ErrInstall)) {
      logging::Info("launcher: the server stopped to install an update");
      Forget();
      return InstallAfterStop();
    }
    logging::Info("launcher: the server has quit; closing", {{"err", ErrText(result)}});
    ClearSupervisor();
    return true;
  }

  // ---- starting

  void StartSafely() {
    // A pending relaunch comes first: no server is started, and Retry only tries the relaunch
    // again.
    if (l_.must_relaunch) {
      const std::vector<std::string> args = l_.relaunch_args;
      l_.retry = [this, args] { return RestartWith(args); };
      ShowFailed(kRestartFailed);
      return;
    }
    const std::optional<update::SwapState> st = ReadSwap(l_);
    // The record says this version was replaced, yet it is this version that runs: a rollback was
    // left halfway. With from v1.4.0, to v1.5.0 and v1.4.0 running, the branch is taken.
    if (st && st->phase == "swapped" && update::SameVersion(st->from, l_.d.version)) {
      if (!l_.d.find_running(l_.ctx.get_token(), l_.dir)) {
        l_.retry = [this] { return SettleAgain(); };
        ShowFailed(kUndoUnfinished);
        return;
      }
      logging::Warn("launcher: a rollback is not finished, but this shop's server is running; watching it");
      l_.retry = nullptr;
      Show({.phase = "starting"});
      StartSupervisor(true);
      return;
    }
    l_.retry = nullptr;
    Show({.phase = "starting"});
    StartSupervisor(false);
  }

  bool SettleAgain() {
    // Asked again because a server may have come up since the failure was shown; settling happens
    // only when none answers. StartSafely then reads the record afresh.
    if (!l_.d.find_running(l_.ctx.get_token(), l_.dir)) {
      Settle(l_, 1);
      if (l_.must_relaunch) return RestartWith(l_.d.args);
    }
    StartSafely();
    return false;
  }

  void StartSupervisor(bool watch_only) {
    // The task shares ownership of this object, so the supervisor lives until its Run has
    // returned, even after the loop has let go of it.
    auto running = std::make_shared<Running>();
    running->sup = l_.d.new_supervisor(
        {.exe = l_.d.exe, .data_dir = l_.dir, .watch_only = watch_only, .install_ok = !l_.no_install});
    ++l_.gen;
    running->sup->States().OnChange([in = l_.inbox] { in->Poke(); });
    l_.sup = running;
    std::thread([in = l_.inbox, running, ctx = l_.ctx.get_token()] {
      Result<void> r = running->sup->Run(ctx);
      std::lock_guard lock(in->mu);
      running->run_done = std::move(r);
      in->cv.notify_all();
    }).detach();
    // The flag stays set, so supervisors started later in this launcher begin no second check, and
    // a watch-only one begins none at all.
    if (watch_only || l_.verified) return;

    l_.verified = true;
    std::stop_source cancel;
    l_.verify_cancel = cancel;
    // A server that ended before it ever answered starts the check's count
    // as an answer would: a new version whose server exits at once is
    // rolled back after the check's time, not at its upper bound.
    update::HealthProbe probe = l_.d.healthy(l_.dir, [port = l_.port, ended = l_.ended] {
      // A known port wins; 0 means no port yet, and -1 that the server ended or failed before one
      // was known.
      const int p = port->load();
      return p == 0 && ended->load() ? -1 : p;
    });
    std::thread([in = l_.inbox, sw = l_.sw, probe = std::move(probe), within = l_.d.verify_within, cancel,
                 ctx = l_.ctx.get_token(), gen = l_.gen] {
      // Chains the launcher's own stop to the check's, so either of them ends it.
      std::stop_callback link(ctx, [cancel]() mutable { cancel.request_stop(); });
      Result<void> r = sw->Verify(cancel.get_token(), probe, within);
      std::lock_guard lock(in->mu);
      in->verify_done = {gen, std::move(r)};
      in->cv.notify_all();
    }).detach();
  }

  // ---- the update's check, the rollback, the restart and the install

  bool HandleCheck(const Result<void>& result) {
    // A rollback needs all of this: the check found the version unhealthy, the server is not
    // merely watched, and this supervisor spawned one. Every other outcome leaves the program
    // files alone.
    if (result || result.error().Is(update::ErrCheckStopped)) return false;
    if (!result.error().Is(update::ErrNotHealthy)) {
      logging::Warn("update: health check", {{"err", result.error()}});
      return false;
    }
    if (l_.state.watching) {
      logging::Warn(
          "update: the check timed out while watching a server another process started; no rollback");
      return false;
    }
    if (l_.sup && l_.sup->sup->Spawned()) {
      logging::Error("update: the new version did not start properly; going back to the previous one");
      // The server has to be down before the program files are swapped back. If it does not stop,
      // nothing is rolled back here and Retry relaunches instead.
      if (StopServer()) return RollBack();
      l_.retry = [this] { return RestartWith(l_.d.args); };
      ShowFailed(kNewNotWorking);
      return false;
    }
    logging::Warn("update: the check timed out before this launcher's own server ran; no rollback");
    return false;
  }

  bool RollBack() {
    update::SwapOutcome out = l_.sw->Rollback();
    // The relaunch flag is looked at before the result, because a rollback that reports an error
    // can still ask for a relaunch.
    if (out.relaunch) {
      if (!out.result)
        logging::Error("update: roll back; the previous version finishes it", {{"err", out.result.error()}});
      return RestartWith(l_.d.args);
    }
    if (out.result || out.result.error().Is(update::ErrNothingToRollBack)) {
      logging::Warn("update: nothing left to roll back; starting normally");
      StartSafely();
      return false;
    }
    logging::Error("update: roll back", {{"err", out.result.error()}});
    l_.retry = [this] { return RollBack(); };
    ShowFailed(kUndoFailed);
    return false;
  }

  bool RestartWith(const std::vector<std::string>& args) {
    // True ends this loop, leaving the shop to the successor. On failure the arguments are copied
    // into the retry, which makes the same attempt again.
    if (StartSuccessor(l_, args)) return true;
    l_.retry = [this, args] { return RestartWith(args); };
    ShowFailed(kRestartFailed);
    return false;
  }

  bool InstallAfterStop() {
    Result<void> r = InstallHandOff(l_);
    if (l_.must_relaunch) return RestartWith(WithoutBackground(l_.d.args));
    if (!r && r.error().Is(fsx::ErrAccessDenied)) {
      // Set before StartSafely, so the next supervisor gets install_ok false and Show hides the
      // install entry. Other failures start the server again without a flash.
      l_.no_install = true;
      Flash(kNoRights);
    }
    StartSafely();
    return false;
  }

  // ---- stopping

  // Whether the server stopped within stop_wait + run_wait.
  bool StopServer() {
    if (!l_.sup) return true;
    // Forget drops l_.sup, so this copy is what the stop task and the waits below work on. The
    // loop handles no events until this method returns.
    const std::shared_ptr<Running> running = l_.sup;
    Forget();
    // Shared with the task, which may still write to it after this method has given up waiting.
    auto stopped = std::make_shared<std::optional<Result<void>>>();  // under the inbox's lock
    std::thread([in = l_.inbox, running, stopped, wait = l_.d.stop_wait] {
      std::stop_source limit;
      // Asks Stop to cut itself short once `wait` has passed. When Stop returns earlier, the
      // jthread's destructor requests its stop and joins, which wakes the wait at once.
      std::jthread timer([limit, wait](std::stop_token done) mutable {
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        cv.wait_for(lock, done, wait, [] { return false; });
        if (!done.stop_requested()) limit.request_stop();
      });
      Result<void> r = running->sup->Stop(limit.get_token());
      std::lock_guard lock(in->mu);
      *stopped = std::move(r);
      in->cv.notify_all();
    }).detach();

    // One deadline covers both waits: with 5 s and 5 s, a Stop that takes 1 s leaves 9 s for Run
    // to end.
    const auto deadline = Steady::now() + l_.d.stop_wait + l_.d.run_wait;
    Inbox& in = *l_.inbox;
    std::unique_lock lock(in.mu);
    if (!in.cv.wait_until(lock, deadline, [&] { return stopped->has_value(); })) {
      lock.unlock();
      logging::Error("launcher: the server did not stop in time");
      return false;
    }
    if (!**stopped) {
      // Copied while the lock is held, as the value is shared with the task; the log call then
      // runs without the lock.
      const Error e = (*stopped)->error();
      lock.unlock();
      logging::Error("launcher: the server did not stop", {{"err", e}});
      return false;
    }
    // Stop returning is not enough: the supervisor's Run must have ended too before the caller may
    // swap files.
    if (!in.cv.wait_until(lock, deadline, [&] { return running->run_done.has_value(); })) {
      lock.unlock();
      logging::Error("launcher: the supervisor did not finish in time");
      return false;
    }
    return true;
  }

  void ClearSupervisor() {
    if (l_.sup) l_.sup->sup->States().OnChange({});
    l_.sup.reset();
  }

  void Forget() {
    // Beyond dropping the supervisor, this makes a running check's result stale and resets what
    // its probe reads, so the next server does not inherit an old port or end.
    ClearSupervisor();
    ++l_.gen;
    l_.port->store(0);
    l_.ended->store(false);
    if (l_.verify_cancel) l_.verify_cancel->request_stop();
  }

  // ---- what the tray shows

  bool Unverified() {
    // True while the record names this version as the new one and its swap is not yet committed;
    // Show then offers no further install.
    const std::optional<update::SwapState> st = ReadSwap(l_);
    return st && update::SameVersion(st->to, l_.d.version) &&
           (st->phase == "swapping" || st->phase == "swapped");
  }

  void Show(const State& st) {
    l_.state = st;
    // A server that is only watched counts as no port here, so the probe does not judge this
    // version by another process's server.
    l_.port->store(st.phase == "running" && !st.watching ? st.port : 0);
    if (st.phase == "restarting" || st.phase == "failed") l_.ended->store(true);
    // Only the menu's copy loses the update; l_.state keeps the state as it was reported.
    State menu = st;
    if (!menu.update_ready.empty() && (l_.no_install || Unverified())) menu.update_ready.clear();
    t_.Set(l_.d.ui.menu(menu));
    if (!l_.flash_until) t_.SetTooltip(l_.d.ui.tooltip(st));
  }

  void ShowFailed(const std::string& message) { Show({.phase = "failed", .message = message}); }

  void HandleState(const State& st) {
    // Worked out before Show overwrites l_.state; a repeated state on the same port is not logged
    // again.
    const bool was_running = l_.state.phase == "running" && l_.state.port == st.port;
    Show(st);
    if (st.phase != "running") return;
    if (!was_running)
      logging::Info("launcher: the server is running", {{"port", st.port}, {"watching", st.watching}});
    if (l_.opened) return;
    // Set even in the background, so the first running state uses up the automatic opening and a
    // later restart opens no second page.
    l_.opened = true;
    if (l_.background) return;
    if (auto opened = l_.d.open_app(ShopURL(st.port)); !opened)
      logging::Warn("launcher: open the app", {{"err", opened.error()}});
  }

  void Flash(const std::string& text) {
    l_.flash_until = Steady::now() + l_.d.tooltip_for;
    t_.SetTooltip(text);
  }

  // ---- the menu

  bool HandleClick(const std::string& id) {
    if (id == kItemOpen) {
      // Tests the port and not the phase, and takes it from l_.state, so a watched server's screen
      // can be opened too.
      if (l_.state.port > 0)
        if (auto opened = l_.d.open_app(ShopURL(l_.state.port)); !opened)
          logging::Warn("launcher: open the app", {{"err", opened.error()}});
    } else if (id == kItemBackup) {
      if (!l_.sup) return false;
      // Backups may overlap when the entry is clicked again, which is why their results go into a
      // queue while the check has a single slot.
      std::thread([in = l_.inbox, sup = l_.sup->sup, ctx = l_.ctx.get_token()] {
        auto made = sup->Backup(ctx);
        std::lock_guard lock(in->mu);
        in->backup_done.push_back(made ? Result<void>() : Result<void>(Fail(made.error())));
        in->cv.notify_all();
      }).detach();
    } else if (id == kItemUpdate) {
      if (!l_.sup) return false;
      // If the server does not stop, no files are touched and a supervisor is started again.
      if (StopServer()) return InstallAfterStop();
      logging::Error("update: the server did not stop; the update waits for the next start");
      StartSafely();
    } else if (id == kItemRetry) {
      if (l_.retry) {
        // Running the copy keeps its captured arguments alive when the action assigns l_.retry and
        // so destroys the stored function.
        const std::function<bool()> action = l_.retry;  // it may set another
        return action();
      }
      // Reached when the launcher has no retry of its own, as after a normal start, which clears
      // it.
      if (l_.sup) l_.sup->sup->Retry();
    } else if (id == kItemLogs) {
      if (auto opened = l_.d.open_folder(platform::JoinPath(platform::kOS, l_.dir, "logs")); !opened)
        logging::Warn("launcher: open the logs folder", {{"err", opened.error()}});
    } else if (id == kItemQuit) {
      (void)StopServer();
      return true;
    }
    return false;
  }

  Launcher& l_;
  TrayUI& t_;
};

}  // namespace

// Blocks until the loop ends. The tray must outlive the call, and l.t still points to it
// afterwards.
void RunLoop(Launcher& l, TrayUI& tray) {
  l.t = &tray;
  Loop(l, tray).Run();
}

}  // namespace tavro::launcher::internal
