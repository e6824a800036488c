/*
 * Replaces a damaged tavro.db with the first listed snapshot that passes its checks, and completes
 * such a replacement after an interruption. RecoverDamaged unpacks a candidate beside the
 * database, writes a marker and hands over to finishRecovery, which sets the damaged files aside,
 * renames the candidate into place and ends the sessions. ResumeRecovery picks up from the marker
 * through the same finishRecovery; without one, it looks for traces of an earlier database before
 * it allows a fresh start. The steps share no state in memory, only the files on disk, so the
 * order in which those appear and vanish matters.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "backup/internal.hpp"
#include "base/instant.hpp"
#include "base/path.hpp"
#include "db/pool.hpp"
#include "db/tx.hpp"
#include "fsx/fsx.hpp"
#include "logging/logging.hpp"
#include "system/notices.hpp"

namespace tavro::backup {

namespace fs = std::filesystem;

namespace {

struct Paths {
  std::string dir, db, restoring, marker, backups, kept_wal;
  explicit Paths(const std::string& data_dir)
      : dir(data_dir),
        db(data_dir + "/tavro.db"),
        restoring(data_dir + "/tavro.db.restoring"),
        marker(data_dir + "/tavro.db.recovery.json"),
        backups(data_dir + "/backups"),
        kept_wal(data_dir + "/tavro.db.kept-wal") {}
};

// The size of a file; 0 when it is missing or cannot be read.
std::uintmax_t sizeOf(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(PathOf(path), ec);
  return ec ? 0 : n;
}

// The kept journal goes back beside the database, so that it moves aside
// with it, unless SQLite left the journal itself in place.
Result<void> putKeptJournalBack(const Paths& p) {
  if (!Exists(p.kept_wal)) return {};
  std::error_code ec;
  // sizeOf gives 0 for a missing and for an empty journal alike, so the kept copy takes the place
  // of both.
  if (sizeOf(p.db + "-wal") > 0)
    fs::remove(PathOf(p.kept_wal), ec);
  else
    fs::rename(PathOf(p.kept_wal), PathOf(p.db + "-wal"), ec);
  if (ec) return Fail("set damaged database aside: put the kept journal back: " + ec.message());
  return {};
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(PathOf(path), ec);
}

// A name for the damaged set that no file of a set holds yet.
std::string uniqueDamagedName(const std::string& db, const std::string& stamp) {
  const std::string base = db + ".damaged-" + stamp;
  auto taken = [](const std::string& c) {
    // One existing file of the four is enough to rule a name out. If only
    // "tavro.db.damaged-20250314T093005Z-wal" exists, the whole set gets "-2", so journals of
    // different sets never mix.
    for (const char* suffix : {"", "-wal", "-journal", "-shm"})
      if (Exists(c + suffix)) return true;
    return false;
  };
  std::string candidate = base;
  for (int n = 2; taken(candidate); ++n) candidate = base + "-" + std::to_string(n);
  // Only the bare file name is returned, because it goes into the marker and ResumeRecovery
  // rejects a name with a folder part.
  return PathText(PathOf(candidate).filename());
}

// The damaged database and its journals go aside together; true when there
// was anything to move.
Result<bool> moveDamagedAside(const Paths& p, const std::string& damaged) {
  // Must come before the check and the move, or the kept journal would be neither counted nor
  // taken along.
  TRY(putKeptJournalBack(p));
  bool any = false;
  // Looked up before the move, since afterwards nothing is left under the old names.
  for (const char* suffix : {"", "-wal", "-journal", "-shm"}) any |= Exists(p.db + suffix);
  TRY(moveDatabaseAside(p.db, p.dir + "/" + damaged, "set damaged database aside"));
  return any;
}

// The id is built from the snapshot's time, which a resumed recovery reads from the marker, so a
// second run finds the notice and adds no other.
Result<void> addAutoRestoredNotice(const std::string& data_dir, Instant at) {
  const std::string id = "auto-restored-" + Stamp(at);
  auto list = TRY_WRAP(system::ListNotices(data_dir), "auto-restore notice");
  for (const auto& n : list)
    if (n.id == id) return {};
  TRY_WRAP(
      system::AddNotice(
          data_dir, {.id = id,
                     .kind = "auto_restored",
                     .message = "Tavro found the database damaged at start-up and restored the backup from " +
                                LocalMinute(at, LocalZone::System()) +
                                ". Sales after that time must be entered again from paper receipts.",
                     .at = SystemClock::Get().Now()}),
      "auto-restore notice");
  return {};
}

// Sessions ended after the snapshot was taken would be valid again in the
// restored database: everyone signs in anew, and the recovery is recorded
// once.
Result<void> endSessionsAfterRecovery(const Paths& p, const std::string& snapshot, const std::string& damaged,
                                      const Clock& clock) {
  auto pool = TRY(db::Open(p.db));
  return db::WithTx(*pool, [&](db::Conn& tx) -> Result<void> {
    TRY(tx.Exec("DELETE FROM session"));
    // A resumed run carries the same snapshot and damaged name and finds its earlier entry. The
    // snapshot alone would not do, since a later recovery may use it again with a different
    // damaged set.
    auto seen =
        TRY(tx.QueryRow("SELECT 1 FROM audit_log WHERE action = 'backup.auto_restored' AND entity_id = ? "
                        "AND json_extract(after_json, '$.damaged') = ?",
                        {snapshot, damaged}));
    if (seen) return {};
    const nlohmann::ordered_json after = {{"snapshot", snapshot}, {"damaged", damaged}};
    return audit::Record(tx, {.action = "backup.auto_restored",
                              .entity = "backup",
                              .entity_id = snapshot,
                              .after = &after,
                              .at = clock.Now()});
  });
}

// Runs both for a new recovery and for a resumed one, so each step has to bear repeating. The
// marker is removed last: a stop anywhere before that lets the next start run this again with the
// same names.
Result<void> finishRecovery(const Paths& p, const std::string& snapshot, Instant snapshot_at,
                            const std::string& damaged, const Clock& clock) {
  TRY(addAutoRestoredNotice(p.dir, snapshot_at));
  // The swap renames this file away, so its presence means the swap is still to do. A rerun after
  // the swap skips the block; otherwise it would set the restored database aside as damaged.
  if (Exists(p.restoring)) {
    const std::string kept = p.dir + "/" + damaged;
    // The damaged database has to be gone first, because RenameNoReplace below will not put the
    // candidate over an existing file.
    TRY(moveDamagedAside(p, damaged));
    logging::Error("database damaged; set aside", {{"kept_as", kept}});
    CrashPoint("recovery-set-aside");
    if (auto swapped = fsx::RenameNoReplace(p.restoring, p.db); !swapped)
      return Fail(Wrap(swapped.error(), "recover database"));
    // Best effort: the rename stands either way; an unsynced folder only makes it less sure to outlive a
    // power cut.
    (void)fsx::SyncFolder(p.dir);
  } else if (!Exists(p.db)) {
    return Fail("recover database: neither " + p.restoring + " nor " + p.db + " exists");
  }
  TRY_WRAP(endSessionsAfterRecovery(p, snapshot, damaged, clock), "recover database: end sessions");
  std::error_code ec;
  fs::remove(PathOf(p.marker), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return Fail("recover database: " + ec.message());
  logging::Warn("database restored from snapshot", {{"snapshot", snapshot}});
  return {};
}

// The time the notice gives for a snapshot taken at `at` (its name's time):
// that time, unless it lies further ahead of the clock than a name may; then
// when the file was last written, and never later than the clock.
Instant shownTime(const std::string& path, Instant at, Instant now) {
  if (at <= now + kAheadOfClock) return at;
  std::error_code ec;
  const auto written = fs::last_write_time(PathOf(path), ec);
  // Without a readable write time, the clock is the latest time the notice may show.
  if (ec) return now;
  return std::min(std::chrono::time_point_cast<Instant::duration>(std::chrono::file_clock::to_sys(written)),
                  now);
}

// Decompresses and checks one snapshot into tavro.db.restoring.
Result<Preview> tryCandidate(const Paths& p, const Snapshot& s) {
  const std::string path = p.backups + "/" + s.name;
  std::FILE* f = OpenStdio(path, "rb");
  if (!f) return Fail("open " + path + ": " + std::strerror(errno));
  auto unpacked = gunzipTo(std::stop_token{}, p.restoring, FileReader(f));
  std::fclose(f);
  // Checked only after fclose, so that a failed unpacking does not leave the file open.
  TRY(unpacked);
  return validateStaged(p.restoring);
}

// Says only that the file exists and has bytes in it; a damaged database passes too.
bool usable(const std::string& db) {
  std::error_code ec;
  const auto size = fs::file_size(PathOf(db), ec);
  return !ec && size > 0;
}

Result<bool> damagedSetExists(const Paths& p) {
  std::error_code ec;
  for (fs::directory_iterator it(PathOf(p.dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st;
    if (PathText(it->path().filename()).starts_with("tavro.db.damaged-") && !it->is_directory(st))
      return true;
  }
  // An error ends the loop early, so it is reported here rather than passing a partial listing off
  // as "no damaged set".
  if (ec) return Fail("list damaged databases: " + ec.message());
  return false;
}

Result<bool> shopInSnapshots(const Paths& p) {
  auto list = TRY_WRAP(ListSnapshots(p.backups), "resume recovery");
  bool shop = false;
  for (const Snapshot& s : list) {
    auto checked = tryCandidate(p, s);
    // Only the missing shop name lets the search go on. A snapshot that passes, or fails for
    // another reason such as being unreadable, counts as a shop, so doubtful backups lead to a
    // recovery instead of an empty start.
    if (!checked && checked.error().Is(ErrNoShopName)) continue;
    logging::Warn("tavro.db is missing or empty but backups hold a shop",
                  {{"snapshot", s.name}, {"err", checked ? std::string() : checked.error().Text()}});
    shop = true;
    break;
  }
  // This was only a look. RecoverDamaged unpacks its candidate again, and a leftover here must not
  // be mistaken for a swap still to do.
  removeQuietly(p.restoring);
  return shop;
}

}  // namespace

// Returns a value only when a snapshot was put in place. With no usable snapshot the damaged files
// are still set aside, but the result is ErrDatabaseDamaged.
Result<Recovered> RecoverDamaged(const std::string& data_dir, const Clock& clock) {
  const Paths p(data_dir);
  // A restore marker in any state means tavro.db belongs to the restore,
  // which must not be undone here.
  if (Exists(RestoreDir(data_dir) + "/" + std::string(kPendingMarker)))
    return Fail(Error::WithCauses("recover database: " + std::string(ErrRestoreAlreadyPending.text),
                                  {Error(ErrRestoreAlreadyPending)}));
  const std::string stamp = Stamp(clock.Now());
  const std::vector<Snapshot> list = TRY(ListSnapshots(p.backups, clock.Now()));
  for (const Snapshot& s : list) {
    auto checked = tryCandidate(p, s);
    if (!checked) {
      logging::Warn("snapshot unusable for recovery", {{"snapshot", s.name}, {"err", checked.error()}});
      continue;
    }
    const std::string damaged = uniqueDamagedName(p.db, stamp);
    const Instant at = shownTime(p.backups + "/" + s.name, s.at, clock.Now());
    const nlohmann::ordered_json marker = {
        {"snapshot", s.name}, {"snapshot_at", FormatJSONInstant(at)}, {"damaged", damaged}};
    // The marker must be on disk before any database file moves, since a later start learns the
    // chosen snapshot and damaged name from it. If writing it fails, the damaged database is still
    // where it was.
    if (auto w = fsx::WriteFileAtomic(p.marker, marker.dump(), 0600); !w) {
      removeQuietly(p.restoring);
      return Fail(Wrap(w.error(), "recover database"));
    }
    CrashPoint("recovery-marker");
    TRY(finishRecovery(p, s.name, at, damaged, clock));
    return Recovered{s};
  }
  removeQuietly(p.restoring);
  const std::string damaged = uniqueDamagedName(p.db, stamp);
  // No marker is written on this path. The set-aside files do its work: damagedSetExists finds
  // them at the next start, and recovery is tried again instead of starting with an empty
  // database.
  if (TRY(moveDamagedAside(p, damaged)))
    logging::Error("database damaged and no good snapshot; set aside", {{"kept_as", p.dir + "/" + damaged}});
  return Fail(ErrDatabaseDamaged);
}

// An empty optional means there was nothing to recover and the start may go on, with the existing
// database or a new one. An error means that tavro.db must not simply be created afresh.
Result<std::optional<Recovered>> ResumeRecovery(const std::string& data_dir, const Clock& clock) {
  const Paths p(data_dir);
  bool marker_removed = false;
  auto text = fsx::ReadFile(p.marker);
  if (!text && !text.error().Is(fsx::ErrNotExist)) return Fail(Wrap(text.error(), "resume recovery"));
  if (text) {
    auto j = nlohmann::json::parse(*text, nullptr, false);
    std::string snapshot, damaged;
    std::optional<Instant> at;
    if (j.is_object()) {
      // A missing field or one of another type reads as an empty string, so get never throws here.
      const auto str = [&j](const char* k) {
        auto it = j.find(k);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      snapshot = str("snapshot");
      damaged = str("damaged");
      at = ParseJSONInstant(str("snapshot_at"));
    }
    // The name is appended to the data folder, so it must be a plain file name: "../x" has the
    // file name "x", differs from it and is refused. The marker stays, and the next start reports
    // the same error.
    if (!j.is_object() || damaged.empty() || !at || damaged != PathText(PathOf(damaged).filename()))
      return Fail("resume recovery: marker unreadable");
    // Either the swap is still to do or a database is in place and the remaining steps are
    // repeated. With neither, the marker has nothing left to finish; it is dropped and a full
    // recovery follows below.
    if (Exists(p.restoring) || usable(p.db)) {
      TRY(finishRecovery(p, snapshot, *at, damaged, clock));
      // The time comes from the marker, so it is the one shownTime chose and may differ from the
      // time in the snapshot's name.
      return std::optional<Recovered>(Recovered{{snapshot, *at, 0}});
    }
    std::error_code ec;
    fs::remove(PathOf(p.marker), ec);
    if (ec) return Fail("resume recovery: " + ec.message());
    marker_removed = true;
  }
  if (usable(p.db)) return std::optional<Recovered>();
  // The cheap signs are checked first; snapshots are unpacked only when none of these is found.
  bool sign = marker_removed || TRY(damagedSetExists(p)) || Exists(p.db + "-wal") ||
              Exists(p.db + "-journal") || Exists(p.kept_wal);
  if (!sign) sign = TRY(shopInSnapshots(p));
  if (sign) return std::optional<Recovered>(TRY(RecoverDamaged(data_dir, clock)));
  // A fresh start follows, and a leftover -shm belongs to no database any more.
  if (!Exists(p.db)) removeQuietly(p.db + "-shm");
  return std::optional<Recovered>();
}

// In WAL mode this file can hold committed changes that are not yet in tavro.db, so the damaged
// set would be incomplete without it.
Result<void> KeepJournal(const std::string& data_dir) {
  const Paths p(data_dir);
  const std::string wal = p.db + "-wal";
  // A journal SQLite made afresh while reading a damaged file is empty; the
  // copy of the one before it is what counts.
  if (sizeOf(wal) == 0) return {};
  std::error_code ec;
  // create_hard_link fails if the name exists, so an older kept copy goes first.
  fs::remove(PathOf(p.kept_wal), ec);
  ec.clear();
  fs::create_hard_link(PathOf(wal), PathOf(p.kept_wal), ec);
  if (ec) {
    ec.clear();
    // File systems without hard links get a real copy instead.
    fs::copy_file(PathOf(wal), PathOf(p.kept_wal), fs::copy_options::overwrite_existing, ec);
  }
  if (ec) return Fail("keep the database journal: " + ec.message());
  return {};
}

// As long as the kept journal exists, ResumeRecovery takes a missing or empty tavro.db for a lost
// one and not for a first start.
void DropKeptJournal(const std::string& data_dir) { removeQuietly(Paths(data_dir).kept_wal); }

}  // namespace tavro::backup
