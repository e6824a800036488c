/*
 * Puts a staged executable in place of the running one by renames within its folder, and keeps a
 * record around those renames so that an interrupted run can be finished from the record and the
 * files found. PrepareSwap, Reconcile and Rollback take the instance lock unless the caller
 * already holds it, then hand over to the lower-case methods that do the work. Install and
 * rollback share swapIn for the files, and finishRollback for the record and database whenever the
 * old version is back. Verify takes no lock, since it questions the running server before it
 * commits.
 */
#include "update/swap.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "backup/backup.hpp"
#include "base/path.hpp"
#include "db/migrate.hpp"
#include "fsx/fsx.hpp"
#include "fsx/rename.hpp"
#include "instance/lock.hpp"
#include "logging/logging.hpp"
#include "sha256/sha256.hpp"
#include "text/text.hpp"
#include "update/checker.hpp"
#include "update/manifest.hpp"

namespace tavro::update {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kRenameTries = 5;

std::string folderOf(const std::string& path) { return PathText(PathOf(path).parent_path()); }

// Whether `path` names anything: none when it does, an error that
// Is(fsx::ErrNotExist) when it does not, another one when it cannot be told.
Result<void> lookUp(const std::string& path) {
  std::error_code ec;
  // The link itself is examined, not what it points to, so a dangling link still counts as there.
  const fs::file_status st = fs::symlink_status(PathOf(path), ec);
  if (st.type() == fs::file_type::not_found || ec == std::errc::no_such_file_or_directory)
    return Fail(Error::WithCauses(path + ": no such file", {Error(fsx::ErrNotExist)}));
  if (ec) return Fail(path + ": " + ec.message());
  return {};
}

// Errors are dropped because the callers already have a failure to return.
void removeFile(const std::string& path) {
  std::error_code ec;
  fs::remove(PathOf(path), ec);
}

// Copies `source` to `destination` (created executable), hashing as it
// goes; the copy must hash to `checksum` and hold `size` bytes. A failed
// copy is removed.
Result<void> copyVerified(const std::string& source, const std::string& destination,
                          const std::string& checksum, std::int64_t size) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> in(OpenStdio(source, "rb"), std::fclose);
  if (!in) return Fail("copy update: open " + source + ": " + std::strerror(errno));
  auto out = TRY_WRAP(fsx::OutFile::Create(destination, 0755, false), "copy update");
  sha256::Hasher hash;
  std::int64_t copied = 0;
  auto copy = [&]() -> Result<void> {
    std::string buf(1 << 16, '\0');
    for (;;) {
      const std::size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
      if (n > 0) {
        const std::string_view piece(buf.data(), n);
        hash.Update(piece);
        TRY(out.Write(piece));
        copied += static_cast<std::int64_t>(n);
      }
      // A short read means the end or an error, and ferror tells which. A file of exactly 65536
      // bytes fills the first read and ends on a second one of 0 bytes.
      if (n < buf.size()) {
        if (std::ferror(in.get())) return Fail("read " + source + ": " + std::strerror(errno));
        break;
      }
    }
    // The bytes must reach the disk before "swapping" is recorded, because Reconcile later renames
    // E.new on the strength of that record without hashing it again.
    TRY(out.Sync());
    return out.Close();
  }();
  if (!copy) {
    removeFile(destination);
    return Fail(Wrap(copy.error(), "copy update"));
  }
  // The hash was taken from the very pieces written, so it judges this copy and not an earlier
  // look at the staged file. By now the copy is closed and can be removed.
  if (sha256::Hex(hash.Final()) != checksum || copied != size) {
    removeFile(destination);
    return Fail("copy update: the copied file does not match its checksum");
  }
  return {};
}

// A snapshot name with no folder part.
bool bareFileName(const std::string& name) {
  // Both separators are refused on every platform, so a name read from the migration state cannot
  // lead out of its folder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

// Tries `attempt` up to 5 times, pausing before each retry: a file another
// program holds open (a virus scanner, an indexer) may refuse a rename for
// a moment. A missing file ends the tries at once.
template <class F>
Result<void> retried(std::chrono::milliseconds pause, F&& attempt) {
  Result<void> last;
  for (int i = 0; i < kRenameTries; ++i) {
    // The first try has no pause, so five tries wait four times: at most 0.8 s with the default
    // 200 ms.
    if (i > 0) std::this_thread::sleep_for(pause);
    last = attempt();
    if (last || last.error().Is(fsx::ErrNotExist)) return last;
  }
  return last;
}

std::string defaultPublicKey() {
  auto key = ParsePublicKey(PublicKeyText());
  return key ? *key : std::string();
}

}  // namespace

// Wraps the instance lock so that the header can do with a forward declaration.
struct Swapper::Lock {
  instance::Lock lock;
};

// Only options the caller left out are filled in. It has to happen before options_ is set, as that
// is const, and prepareSwap dereferences the key and the platform without checking them.
Swapper::Swapper(std::string exe, std::string data_dir, std::string current, SwapperOptions options)
    : exe_(std::move(exe)), data_dir_(std::move(data_dir)), current_(std::move(current)), options_([&] {
        if (!options.public_key) options.public_key = defaultPublicKey();
        if (!options.platform) options.platform = PlatformKey();
        return options;
      }()) {}

// Defined here because destroying the unique_ptr needs the complete Lock type.
Swapper::~Swapper() = default;

// A moved-from Hold has a null pointer and gives nothing back. Otherwise the last one dropped
// releases the lock: with two holds, the first drop takes the count from 2 to 1 and the lock
// stays. The Swapper must outlive its Holds.
Swapper::Hold::~Hold() {
  if (s_ && --s_->holds_ == 0) s_->lock_.reset();
}

Result<Swapper::Hold> Swapper::HoldFolder() {
  // Only the first hold takes the lock; later ones just raise the count. If taking it fails, the
  // count stays 0 and a later call can try again.
  if (holds_ == 0) {
    auto lock = instance::Acquire(data_dir_);
    if (!lock) {
      if (lock.error().Is(instance::ErrAlreadyRunning)) return Fail(Error(ErrServerRunning));
      return Fail(lock.error());
    }
    lock_ = std::make_unique<Lock>(Lock{std::move(*lock)});
  }
  // Counted before the Hold exists, to match the decrement in its destructor.
  ++holds_;
  return Hold(this);
}

// An empty optional means that a caller further up already holds the lock. Whoever calls this must
// keep the result in a local for as long as the work lasts, since dropping it may release the
// lock.
Result<std::optional<Swapper::Hold>> Swapper::holdUnlessHeld() {
  if (holds_ > 0) return std::optional<Hold>();
  return std::optional<Hold>(TRY(HoldFolder()));
}

Result<void> Swapper::writeState(const SwapState& st) {
  TRY(WriteSwapState(data_dir_, st));
  // Best effort: the rename stands; an unsynced folder only risks it at a power cut.
  (void)fsx::SyncFolder(data_dir_);
  return {};
}

Result<void> Swapper::renameRetry(const std::string& from, const std::string& to) {
  return retried(options_.retry_pause, [&] { return fsx::Rename(from, to); });
}

Result<void> Swapper::swapIn(const std::string& target, const std::string& aside,
                             const std::string& incoming) {
  // SetAside's own answer, used below to decide whether the old file has to be renamed back when
  // the second step fails.
  bool moved = false;
  auto set_aside = retried(options_.retry_pause, [&]() -> Result<void> {
    moved = TRY(fsx::SetAside(target, aside));
    return {};
  });
  // A missing target is accepted: an earlier run may have stopped after setting it aside, and then
  // only the second rename is left to do.
  if (!set_aside && !set_aside.error().Is(fsx::ErrNotExist)) return set_aside;
  // The name of the file set aside tells the direction: E.old for an install, E.failed for a
  // rollback.
  backup::CrashPoint(target + ".old" == aside ? "swap-between-renames" : "rollback-between-renames");
  if (auto in = renameRetry(incoming, target); !in) {
    // Putting the old file back is best effort: the failure returned is the first one.
    if (moved) (void)renameRetry(aside, target);
    return in;
  }
  // Best effort: the rename stands; an unsynced folder only risks it at a power cut.
  (void)fsx::SyncFolder(folderOf(target));
  return {};
}

// Used for a fresh install and for finishing an interrupted one, so both leave the same files
// behind.
Result<void> Swapper::promoteNew() {
  TRY_WRAP(swapIn(exe_, exe_ + ".old", exe_ + ".new"), "install update");
  return {};
}

// Tells by hash whether E already is the version being installed. The checksum comes from
// ready.json when that speaks of the same version, otherwise from the record. With no checksum, or
// an E that cannot be hashed, the answer is no.
bool Swapper::exeIs(const SwapState& st) {
  std::string want;
  if (auto r = ReadReady(data_dir_); r && *r && SameVersion((*r)->version, st.to)) want = (*r)->sha256;
  if (want.empty()) want = st.sha256;
  if (want.empty()) return false;
  auto got = HashFile(exe_);
  return got && *got == want;
}

SwapOutcome Swapper::PrepareSwap() {
  // The local keeps the lock until prepareSwap has returned; Reconcile and Rollback do the same.
  auto hold = holdUnlessHeld();
  if (!hold) return {false, Fail(hold.error())};
  return prepareSwap();
}

SwapOutcome Swapper::prepareSwap() {
  auto state = ReadSwapState(data_dir_);
  if (!state) return {false, Fail(state.error())};
  // A record from v1.4.0 to v1.5.0 stops both of these versions here, since Reconcile or Verify
  // has yet to settle it. Any other version, say v1.6.0, goes on and may replace the record.
  if (const auto& st = *state; st && (st->phase == "swapping" || st->phase == "swapped") &&
                               (SameVersion(current_, st->from) || SameVersion(current_, st->to)))
    return {false, {}};
  auto ready = ReadyToInstall(data_dir_, current_);
  if (!ready) return {false, Fail(ready.error())};
  if (!*ready) return {false, {}};
  const Ready& r = **ready;
  // settleMissingNew gives a version up at its third recorded attempt. The count is kept apart
  // from the record, so it still blocks the install if the record was not written.
  if (const int attempts = InstallAttempts(data_dir_, r.version); attempts > 2) {
    logging::Warn("update: not installing a version that failed to install too often",
                  {{"version", r.version}, {"attempts", attempts}});
    return {false, {}};
  }
  // Remembers which snapshot the migration state names before the install. rollbackDatabase later
  // takes a different name there as the sign that the new version migrated the database.
  auto migration = backup::ReadMigrationState(data_dir_);
  if (!migration) return {false, Fail(Wrap(migration.error(), "install update"))};
  const std::string snapshot = *migration ? (*migration)->snapshot : std::string();

  // The staged file is believed only as far as the signed manifest kept
  // beside it vouches for it, not on ready.json's word.
  auto entry = SignedEntry(data_dir_, r, *options_.public_key, *options_.platform);
  if (!entry) return {false, Fail(Wrap(entry.error(), "install update"))};
  // E.new is made complete before anything is recorded, so a failure up to here leaves both E and
  // the record as they were.
  const std::string incoming = exe_ + ".new";
  if (auto copied = copyVerified(r.Path(data_dir_), incoming, r.sha256, entry->size); !copied)
    return {false, copied};
  // Best effort: the rename stands; an unsynced folder only risks it at a power cut.
  (void)fsx::SyncFolder(folderOf(exe_));

  SwapState st;
  st.phase = "swapping";
  st.from = current_;
  st.to = r.version;
  st.at = options_.clock->Now();
  st.prev_snapshot = snapshot;
  // Kept in the record too, so that exeIs and Verify can know the new file by its bytes without
  // ready.json.
  st.sha256 = r.sha256;
  // Must come before the renames: a crash between them then leaves "swapping", which tells
  // Reconcile to go on. If the record cannot be written, E is not touched.
  if (auto w = writeState(st); !w) return {false, w};
  backup::CrashPoint("swap-swapping");
  if (auto promoted = promoteNew(); !promoted) return {false, promoted};
  backup::CrashPoint("swap-before-swapped");
  // Should this write fail, the caller still has to relaunch. The new version then finds
  // "swapping" with itself as the target, and Reconcile corrects the record.
  st.phase = "swapped";
  // E is the new executable now, recorded or not.
  return {true, writeState(st)};
}

SwapOutcome Swapper::Reconcile() {
  auto hold = holdUnlessHeld();
  if (!hold) return {false, Fail(hold.error())};
  return reconcile();
}

// Picks the step from the phase and from which side of the record this version is on. Records that
// match no case, such as a committed one or one between two other versions, are left alone without
// a failure.
SwapOutcome Swapper::reconcile() {
  auto state = ReadSwapState(data_dir_);
  if (!state) return {false, Fail(state.error())};
  if (!*state) return {false, {}};
  SwapState st = **state;
  const bool from_here = SameVersion(st.from, current_);

  if (st.phase == "swapping" && SameVersion(st.to, current_)) {
    // The new version runs; the record was not brought up to date before
    // the relaunch.
    st.phase = "swapped";
    return {false, writeState(st)};
  }
  // If E.new is still there, the renames had not finished and are run again. If it is gone, either
  // they had finished or the file was lost, which settleMissingNew sorts out.
  if (st.phase == "swapping" && from_here) {
    // The install was interrupted.
    if (auto found = lookUp(exe_ + ".new"); !found) {
      if (found.error().Is(fsx::ErrNotExist)) return settleMissingNew(st);
      return {false, Fail(Wrap(found.error(), "finish update"))};
    }
    if (auto promoted = promoteNew(); !promoted) return {false, promoted};
    st.phase = "swapped";
    return {true, writeState(st)};
  }
  // The old executable already runs, so no file is moved and no relaunch is needed; only the
  // record and the database are still open. This also completes a Rollback that stopped before
  // writing its record.
  if (st.phase == "swapped" && from_here)
    return {false, finishRollback(st, "the previous version was put back outside the update")};
  if (st.phase == "rolled_back" && st.db_pending && from_here) {
    auto live = backup::LiveSchemaVersion(data_dir_);
    auto newest = db::NewestMigration();
    // db_pending stays set, so the question comes up again at the next start instead of being
    // answered by guesswork.
    if (!live || !newest) {
      logging::Error("update rollback: read the database's version; trying again at the next start",
                     {{"err", !live ? live.error() : newest.error()}});
      return {false, {}};
    }
    // If the newest migration known here is 12, a database at 12 needs nothing and the wait ends,
    // while one at 13 goes on to rollbackDatabase.
    if (*live <= *newest) {
      logging::Warn(
          "update rollback: the database is no longer newer than this version; not putting it back");
      st.db_pending = false;
      st.note += "; the database is no longer newer, so it was left as it is";
      return {false, writeState(st)};
    }
    const Remark remark = rollbackDatabase(st.prev_snapshot);
    if (remark.again) {
      logging::Error("update rollback: the database is still not put back; trying again at the next start");
      return {false, {}};
    }
    st.db_pending = false;
    if (!remark.text.empty()) st.note += "; " + remark.text;
    return {false, writeState(st)};
  }
  return {false, {}};
}

SwapOutcome Swapper::settleMissingNew(SwapState& st) {
  if (exeIs(st)) {
    // The rename happened; the record did not.
    st.phase = "swapped";
    return {true, writeState(st)};
  }
  // Counted in a file of its own, so the number survives the clearing of the record below.
  auto attempts = RecordInstallAttempt(data_dir_, st.to);
  if (!attempts) return {false, Fail(attempts.error())};
  const int n = *attempts;
  // Attempts 1 and 2 clear the record, which lets a later prepareSwap copy the staged file again.
  // Attempt 3 falls through and gives the version up.
  if (n < 3) {
    logging::Warn("update: the verified update file is missing; it will be installed again",
                  {{"version", st.to}, {"attempts", n}});
    if (auto cleared = ClearSwapState(data_dir_); !cleared) return {false, cleared};
    // Best effort: the rename stands either way; an unsynced folder only makes it less sure to outlive a
    // power cut.
    (void)fsx::SyncFolder(data_dir_);
    return {false, {}};
  }
  logging::Error("update: the verified update file went missing again; giving this version up",
                 {{"version", st.to}, {"attempts", n}});
  st.phase = "rolled_back";
  st.note = "update file missing " + std::to_string(n) + " times";
  // Recorded before the staged files are removed, so a crash in between leaves only files to clean
  // up and not an update that would be offered again.
  if (auto w = writeState(st); !w) return {false, w};
  if (auto removed = RemoveStaged(data_dir_); !removed)
    logging::Warn("update: remove staged files", {{"err", removed.error()}});
  return {false, {}};
}

SwapOutcome Swapper::Rollback() {
  auto hold = holdUnlessHeld();
  if (!hold) return {false, Fail(hold.error())};
  return rollback();
}

SwapOutcome Swapper::rollback() {
  auto state = ReadSwapState(data_dir_);
  if (!state) return {false, Fail(state.error())};
  if (!*state || (*state)->phase != "swapped") return {false, Fail(Error(ErrNothingToRollBack))};
  SwapState st = **state;
  // Checked before E is touched, because swapIn would otherwise set E aside with nothing to put in
  // its place.
  if (auto found = lookUp(exe_ + ".old"); !found)
    return {false, Fail(Wrap(found.error(), "roll back update: the previous version is missing"))};
  // On failure the record still says "swapped", so Rollback can be called again.
  if (auto back = swapIn(exe_, exe_ + ".failed", exe_ + ".old"); !back)
    return {false, Fail(Wrap(back.error(), "roll back update"))};
  backup::CrashPoint("rollback-before-record");
  // E is the previous executable from here on, so a relaunch is due even if the record fails. That
  // version then finds "swapped" and Reconcile finishes the job.
  return {true, finishRollback(st, st.to + " did not pass its health check")};
}

Result<void> Swapper::finishRollback(SwapState& st, const std::string& note) {
  st.phase = "rolled_back";
  st.note = note;
  // The database is dealt with first because the record carries the outcome, as text in the note
  // and as db_pending. If the record is then lost, a repeat recognises the restore staged here by
  // its source.
  const Remark remark = rollbackDatabase(st.prev_snapshot);
  if (!remark.text.empty()) st.note += "; " + remark.text;
  st.db_pending = remark.again;
  TRY(writeState(st));
  if (auto removed = RemoveStaged(data_dir_); !removed)
    logging::Warn("update: remove staged files", {{"err", removed.error()}});
  return {};
}

// Returns words for the note, empty when there is nothing to say, and whether to try again at a
// later start. Only failures that may pass ask for another try.
Swapper::Remark Swapper::rollbackDatabase(const std::string& prev_snapshot) {
  auto state = backup::ReadMigrationState(data_dir_);
  if (!state) {
    logging::Error("update rollback: read migration state", {{"err", state.error()}});
    return {"the database could not be checked", true};
  }
  // The new version did not migrate the database.
  if (!*state || (*state)->snapshot == prev_snapshot) return {};
  const std::string snapshot = (*state)->snapshot;
  // The migration state already marks this snapshot as restored, so staging it again would be
  // pointless.
  if (!(*state)->rolled_back.empty() && (*state)->rolled_back == snapshot)
    return {"the database was already put back to " + snapshot, false};
  if (!bareFileName(snapshot)) {
    logging::Error("update rollback: migration state names no snapshot file", {{"snapshot", snapshot}});
    return {"the database could not be put back", false};
  }
  const std::string remark = "the database goes back to " + snapshot;
  // This label tells a restore staged for this rollback from one that was asked for elsewhere.
  const std::string source = "rollback:" + snapshot;

  auto pending = backup::PendingSource(data_dir_);
  auto applied = backup::PendingApplied(data_dir_);
  // Only a foreign restore that has already been applied is cleared out of the way. One still
  // waiting is kept, and StageRollback then reports it as pending.
  if (pending && *pending != source && applied && *applied) {
    // An earlier restore was applied but never marked finished.
    logging::Warn("update rollback: an applied restore was not marked finished; replacing it",
                  {{"source", *pending}});
    if (auto finished = backup::FinishRestore(data_dir_); !finished) {
      logging::Error("update rollback: clear the applied restore", {{"err", finished.error()}});
      return {"the database could not be put back", true};
    }
  }
  auto staged = backup::StageRollback(data_dir_, snapshot, *options_.clock);
  if (!staged) {
    if (staged.error().Is(backup::ErrRestoreAlreadyPending)) {
      // An earlier run may have staged this same restore and stopped before its record was
      // written; that counts as done.
      if (auto now = backup::PendingSource(data_dir_); now && *now == source) return {remark, false};
      logging::Warn("update rollback: a restore is already waiting; the database is left to it",
                    {{"err", staged.error()}});
      return {"a restore was already waiting, so the database was left to it", false};
    }
    logging::Error("update rollback: stage the pre-update database", {{"err", staged.error()}});
    return {"the database could not be put back", true};
  }
  return {remark, false};
}

Result<void> Swapper::Verify(std::stop_token stop, const HealthProbe& healthy,
                             std::chrono::milliseconds within) {
  std::optional<SwapState> state = TRY(ReadSwapState(data_dir_));
  // Without a "swapped" record for this version there is nothing to judge, so an ordinary start
  // succeeds without asking the server.
  if (!state || state->phase != "swapped" || !SameVersion(state->to, current_)) return {};
  SwapState st = *state;
  // Known by its bytes, the new executable is this version whatever text
  // it reports, unless it is the previous version's.
  bool exe_is_new = false;
  if (!st.sha256.empty())
    if (auto got = HashFile(exe_); got && *got == st.sha256) exe_is_new = true;

  const auto begin = Steady::now();
  // Until the count starts, only the overall limit applies. The steady clock keeps changes of the
  // system time out of it.
  const auto limit = begin + options_.verify_limit;
  auto deadline = limit;
  bool counting = false;
  std::string answered;
  std::string last_err;
  std::mutex mu;
  std::condition_variable_any wake;
  for (;;) {
    const auto asked = Steady::now();
    auto got = healthy(stop);
    // With v1.4.0 replaced by v1.5.0, the answer "v1.5.0" passes at once, and "dev" passes only if
    // E has the recorded hash. "v1.4.0" does not pass even then, as it comes from the old version.
    if (got && (SameVersion(*got, st.to) || (exe_is_new && !SameVersion(*got, st.from)))) break;
    if (got) {
      answered = *got;
      last_err.clear();
    } else {
      last_err = got.error().Text();
    }
    // The server's first start may take long (a snapshot, a migration):
    // its time counts from its first answer.
    if (!counting && (got || !got.error().Is(ErrNotStarted))) {
      counting = true;
      // Measured from when the question was asked, not from its answer. With 30 s allowed and a
      // limit of 10 min, a first answer asked for at 4:00 gives 4:30, and one at 9:50 is cut to
      // 10:00. A failure other than ErrNotStarted starts the count too.
      deadline = std::min(asked + within, limit);
    }
    // The interval also runs from the question, so a probe that takes longer than one tick is
    // followed by the next without a pause.
    const auto next = std::min(asked + options_.tick, deadline);
    {
      std::unique_lock lock(mu);
      // The predicate is never true, so only the time or a stop request ends the wait; early
      // wake-ups go back to waiting.
      wake.wait_until(lock, stop, next, [] { return false; });
    }
    // Looked at before the deadline, so that a stop is not taken for a verdict on the new version.
    if (stop.stop_requested()) return Fail(Error(ErrCheckStopped));
    if (Steady::now() >= deadline) {
      logging::Warn("update: new version not healthy",
                    {{"version", st.to}, {"answered", answered}, {"err", last_err}});
      return Fail(Error(ErrNotHealthy));
    }
  }

  st.phase = "committed";
  if (auto w = writeState(st); !w) {
    logging::Warn("update: record committed; trying again", {{"err", w.error()}});
    // One more try, because the server is healthy and must not be reported as ErrNotHealthy, which
    // calls for a rollback. The error names both causes, so callers can tell this case apart.
    if (auto again = writeState(st); !again)
      return Fail(Error::WithCauses(std::string(ErrCommitNotRecorded.text) + ": " + again.error().Text(),
                                    {Error(ErrCommitNotRecorded), again.error()}));
  }
  // The update is already committed, so files that cannot be removed are only logged.
  if (auto removed = RemoveStaged(data_dir_); !removed)
    logging::Warn("update: remove staged files", {{"err", removed.error()}});
  return {};
}

}  // namespace tavro::update
