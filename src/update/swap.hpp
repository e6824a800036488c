// The launcher's side of an update: the Swapper puts a staged, verified
// executable in place of the running one while no server of the shop runs,
// checks that the new version's server comes up, and puts the previous
// executable back (and stages the pre-update database as a restore) when it
// does not. Its progress is kept in update-state.json, so a crash or power
// cut at any point is settled by Reconcile at the next launcher start.
//
// The running executable E is never written to or deleted, only given
// another name in its folder. Beside it the swapper uses E.new (the
// verified copy of the staged file, waiting), E.old (the executable that ran
// before the last install) and E.failed (a new executable that failed its
// health check); none of them is ever deleted, each is replaced by the next
// one given its name. On Linux E never goes missing: the current file gets
// its second name first, and the new one is then renamed over E.
//
// The phases of update-state.json, and who moves them:
//
//   none, committed, rolled_back  -> swapping     PrepareSwap, once E.new is in place
//   swapping   -> swapped          PrepareSwap after the rename; Reconcile
//   swapping   -> none             Reconcile: E.new vanished, the install is redone
//   swapping   -> rolled_back      Reconcile: E.new vanished a third time
//   swapped    -> committed        Verify: the new version answered in time
//   swapped    -> rolled_back      Rollback; Reconcile, when the old version runs
//   rolled_back with db_pending -> without it   Reconcile, once the database is settled
//
// PrepareSwap, Reconcile and Rollback hold the shop's instance lock (the
// server's own, tavro.lock) while they work, so they never run beside a
// server of the data folder, not even one that is still migrating or
// applying a restore and so not answering yet: one running gives
// ErrServerRunning and nothing is changed. A caller that must keep servers
// out across several calls (the launcher's settling at start-up) holds the
// lock itself through HoldFolder. Verify runs while the new server runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "update/state.hpp"

namespace tavro::update {

inline constexpr Sentinel ErrNotHealthy{"the new version of Tavro did not start properly"};
inline constexpr Sentinel ErrCommitNotRecorded{
    "the new version of Tavro is running, but the update could not be recorded"};
inline constexpr Sentinel ErrNothingToRollBack{"roll back update: no update is waiting for its health check"};
// A server of this data folder holds its instance lock: nothing was changed.
inline constexpr Sentinel ErrServerRunning{"a Tavro server of this shop is running"};
// For health probes: this launcher's server has not printed its ready line
// yet (it may be taking a snapshot or migrating the database). Verify
// counts its time from the first answer that is not this.
inline constexpr Sentinel ErrNotStarted{"tavro is not running"};
// Verify's stop token fired: no verdict on the new version.
inline constexpr Sentinel ErrCheckStopped{"update health check stopped"};

// Asks this shop's server which version it runs: its version text, or why
// it could not tell. The launcher's probe reads the health answer of the
// server it started (2 s at most).
using HealthProbe = std::function<Result<std::string>(std::stop_token)>;

// What PrepareSwap, Reconcile and Rollback give: whether the executable at
// E is now another one, so the launcher must start it and exit (which may
// come with a failure, e.g. when the record could not be written), and the
// failure, if any.
struct SwapOutcome {
  bool relaunch = false;
  Result<void> result;
};

struct SwapperOptions {
  const Clock* clock = &SystemClock::Get();
  // The update key's 32 bytes, and this build's platform key: the staged
  // file is checked against the signed manifest kept beside it before it
  // is installed. By default the program's built-in ones.
  std::optional<std::string> public_key;
  std::optional<std::string> platform;
  // The pause before each retry of a rename (5 tries in all), the health
  // check's interval, and the longest Verify waits in all, also while the
  // server has not printed its ready line (ErrNotStarted).
  std::chrono::milliseconds retry_pause{200};
  std::chrono::milliseconds tick{1000};
  std::chrono::milliseconds verify_limit{std::chrono::minutes(10)};
};

class Swapper {
 public:
  // `exe` is the running executable's full path with links resolved, as
  // read when the program started (on Linux, after a swap the running
  // process's own path names E.old); `current` is its version.
  Swapper(std::string exe, std::string data_dir, std::string current, SwapperOptions options = {});
  ~Swapper();
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

  const std::string& Exe() const { return exe_; }
  const std::string& DataDir() const { return data_dir_; }
  const std::string& Current() const { return current_; }

  // Installs a downloaded update that is ready: checks the staged file
  // against its signed manifest, copies it to E.new (checking its hash),
  // records "swapping", swaps it in, records "swapped". Nothing to do (no
  // update ready; an unfinished install involving this version; a version
  // whose verified copy went missing too often) gives relaunch false and no
  // failure. A failure for lack of rights over E's folder Is(fsx::ErrAccessDenied).
  SwapOutcome PrepareSwap();

  // Settles an install or rollback that was interrupted; the launcher calls
  // it at start, while no server of the data folder runs, before PrepareSwap.
  SwapOutcome Reconcile();

  // Puts the previous executable back (E to E.failed, E.old to E), records
  // "rolled_back" and stages the pre-update database as a restore when the
  // new version had migrated it. Called after Verify gave ErrNotHealthy and
  // that server stopped. ErrNothingToRollBack unless the record says
  // "swapped".
  SwapOutcome Rollback();

  // When the record says this version was just swapped in, asks `healthy`
  // once a second until the server answers this version (or, with the
  // record's checksum, while E is that file: any version text but the
  // previous one) and then
  // records "committed". The wait is `within` from the first answer that is
  // not ErrNotStarted, and verify_limit in all; after it: ErrNotHealthy.
  // Nothing to verify: success at once. `stop` ends the wait with
  // ErrCheckStopped, and nothing is logged about the new version's health.
  Result<void> Verify(std::stop_token stop, const HealthProbe& healthy, std::chrono::milliseconds within);

  // Holds the instance lock until the returned object is dropped, so that
  // no server starts between the calls made meanwhile (which then do not
  // take it again). ErrServerRunning while a server holds it.
  class Hold {
   public:
    Hold(Hold&& other) noexcept : s_(other.s_) { other.s_ = nullptr; }
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    friend class Swapper;
    explicit Hold(Swapper* s) : s_(s) {}
    Swapper* s_;
  };
  Result<Hold> HoldFolder();

 private:
  struct Lock;
  struct Remark {
    std::string text;
    bool again = false;
  };
  Result<std::optional<Hold>> holdUnlessHeld();
  SwapOutcome prepareSwap();
  SwapOutcome reconcile();
  SwapOutcome rollback();
  SwapOutcome settleMissingNew(SwapState& st);
  Result<void> finishRollback(SwapState& st, const std::string& note);
  Remark rollbackDatabase(const std::string& prev_snapshot);
  Result<void> writeState(const SwapState& st);
  Result<void> renameRetry(const std::string& from, const std::string& to);
  Result<void> swapIn(const std::string& target, const std::string& aside, const std::string& incoming);
  Result<void> promoteNew();
  bool exeIs(const SwapState& st);

  const std::string exe_;
  const std::string data_dir_;
  const std::string current_;
  const SwapperOptions options_;
  std::unique_ptr<Lock> lock_;  // the instance lock while held
  int holds_ = 0;
};

}  // namespace tavro::update
