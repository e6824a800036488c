// Inside the launcher: its working record, made by the start-up
// (startup.cpp) and owned by the main loop (loop.cpp) once the tray is
// ready. Only the loop's thread touches it, except what the short tasks
// report through the inbox.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "launcher/entry.hpp"

namespace tavro::launcher::internal {

// Where the supervisor's run, the update check, Back up now and a stop
// report back, and what wakes the loop: everything under one lock.
struct Inbox {
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<Result<void>> backup_done;
  std::optional<std::pair<std::uint64_t, Result<void>>> verify_done;  // with the gen of its start
  // Wakes the loop (which then looks at every source).
  void Poke() {
    std::lock_guard lock(mu);
    cv.notify_all();
  }
};

// One supervisor and its Run's result (under the inbox's lock).
struct Running {
  std::shared_ptr<Supervised> sup;
  std::optional<Result<void>> run_done;
};

struct Launcher {
  Deps d;
  std::string dir;
  bool background = false;
  std::stop_source ctx;  // the main context, ended when the start-up returns
  std::shared_ptr<update::Swapper> sw;
  TrayUI* t = nullptr;
  std::function<bool()> retry;  // the pending Retry; true: the loop must end
  bool must_relaunch = false;
  std::vector<std::string> relaunch_args;
  bool no_install = false;
  std::shared_ptr<Running> sup;  // the current supervisor, or none
  std::uint64_t gen = 0;
  std::optional<std::stop_source> verify_cancel;
  bool verified = false;
  State state;
  bool opened = false;
  std::shared_ptr<std::atomic<int>> port = std::make_shared<std::atomic<int>>(0);
  // The server has ended (and is restarting, or failed) since this
  // supervisor began, before or after it ever ran.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::chrono::steady_clock::time_point> flash_until;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  // The launcher started to take over, and whether this one must watch it
  // (it was started into a new version that is still to pass its check).
  std::unique_ptr<Successor> successor;
  bool watch_successor = false;
};

// The start-up's steps the loop also runs.
void Settle(Launcher& l, int passes);
Result<void> InstallHandOff(Launcher& l);
std::optional<update::SwapState> ReadSwap(Launcher& l);
// Starts a successor with `args`; a failure is returned (and logged).
Result<void> StartSuccessor(Launcher& l, const std::vector<std::string>& args);

// The main loop, until it ends; on the tray's own thread.
void RunLoop(Launcher& l, TrayUI& tray);

}  // namespace tavro::launcher::internal
