// Backup and recovery: compressed, checksummed snapshots of the shop's
// database in <data folder>/backups with their retention, the snapshot
// before a schema migration, and the start-up steps that put a staged
// restore in place or replace a damaged database by the newest good
// snapshot.
//
// Every multi-step change of the data folder made at start-up writes a
// marker first and is safe to repeat, so a crash at any point is finished by
// the next start; the shop's database files are renamed aside, never
// deleted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "age/age.hpp"
#include "apperr/apperr.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "sha256/sha256.hpp"

namespace tavro::db {
class Conn;
class Pool;
}  // namespace tavro::db

namespace tavro::backup {

// Fatal for the server: no snapshot could replace a damaged database.
inline constexpr Sentinel ErrDatabaseDamaged{
    "The database is damaged and no good backup was found. Contact support."};
// A restore is pending, so a rollback cannot be staged.
inline constexpr Sentinel ErrRestoreAlreadyPending{"a restore is already pending"};
// A damaged-database recovery is under way (its marker exists), so no
// rollback may be staged: it would overwrite the recovery's result.
inline constexpr Sentinel ErrRecoveryPending{"a damaged-database recovery is under way"};

// One snapshot file in the backups folder.
struct Snapshot {
  std::string name;  // tavro-<stamp>.db.gz
  Instant at;        // the stamp's time, whole seconds
  std::int64_t size_bytes = 0;
};

struct SnapshotResult {
  Snapshot snapshot;
  bool created = false;  // false when the database equals the newest snapshot
};

// The snapshot a database equalled when the run that used it ended.
struct CleanClose {
  std::string name;  // the newest snapshot's file name
  std::string hash;  // its sidecar's digest
  // The digest of the file's own bytes once it was checked whole, with the
  // file's size and modification time then; none while unchecked.
  std::optional<sha256::Digest> file_digest;
  std::int64_t file_size = 0;
  std::int64_t file_modified = 0;
};

// The computer's time zone, as far as local days and clock times need it.
struct LocalZone {
  std::function<std::chrono::seconds(Instant)> offset;  // local time minus UTC at an instant
  static LocalZone System();
  static LocalZone Fixed(std::chrono::seconds offset);
};

// What a checked backup holds: the reply of a staging.
struct Preview {
  std::string shop_name;
  std::optional<Instant> last_activity_at;  // the newest sale or audit entry
  std::int64_t sales = 0;
  std::int64_t products = 0;
  std::string source;  // "file", or the local snapshot's name
  // New for each staging: a confirmation that names it applies this
  // staging and no later one.
  std::string staged_id;
};

// A readable source of bytes: fills up to `n` bytes and gives how many (0
// at the end).
using ReadFn = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

// The local snapshot side of the backup status.
struct Status {
  std::optional<Instant> last_snapshot_at;
  std::string last_error;
};

// The applied restore that the start-up still has to finish.
struct Applied {
  std::string source;  // "file", a snapshot's name, or "rollback:<name>"
  Instant at;          // when the restore was confirmed
  std::optional<Instant> last_activity_at;
};

// A recovery from a snapshot, for the start-up's steps after it.
struct Recovered {
  Snapshot snapshot;
};

// The free space a large write into the data folder (a restore's staging,
// an update's download) leaves on its disk for the till and its snapshots;
// one that would take more is refused.
inline constexpr std::int64_t kDiskReserve = std::int64_t{256} << 20;

// The record in migration-state.json of the newest pre-migration snapshot.
struct MigrationState {
  std::string snapshot;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::optional<Instant> at;  // none: written as the zero time
  std::string rolled_back;    // the snapshot a rollback put back; "" when none
};

// "20250102T030405Z": the UTC stamp in the names of backup files.
std::string Stamp(Instant t);
std::optional<Instant> ParseStamp(std::string_view text);
// "tavro-<stamp>.db.gz", and its reverse (none for any other name).
std::string SnapshotName(Instant t);
std::optional<Instant> ParseSnapshotName(std::string_view name);

// The snapshots of a folder, newest first; empty when the folder is missing.
Result<std::vector<Snapshot>> ListSnapshots(const std::string& folder);
// How far ahead of the clock a snapshot's name may be and still be believed.
inline constexpr std::chrono::hours kAheadOfClock{24};
// The same, newest first as the clock reading `now` sees them: the ones
// named more than kAheadOfClock ahead of it come after all the others. A
// file named in the future, or taken while the clock was wrong, is listed
// as it is but never counts as the newest.
Result<std::vector<Snapshot>> ListSnapshots(const std::string& folder, Instant now);
// The newest snapshot of such a list not named ahead of `now` by more than
// kAheadOfClock; nullptr when there is none.
const Snapshot* NewestBelievable(const std::vector<Snapshot>& list, Instant now);
// The pre-migration snapshots of a folder, newest first (no sizes).
Result<std::vector<Snapshot>> PreMigrateFiles(const std::string& folder);

// Lower-case hexadecimal SHA-256 of a file.
Result<std::string> FileSHA256(const std::string& path);

// The snapshot service of one start-up pass: one per server.
class Service {
 public:
  Service(db::Pool& pool, std::string data_dir, const Clock& clock = SystemClock::Get(),
          LocalZone zone = LocalZone::System());
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const std::string& DataDir() const { return data_dir_; }
  const std::string& Dir() const { return dir_; }
  const Clock& clock() const { return clock_; }
  const LocalZone& zone() const { return zone_; }
  db::Pool& pool() const { return pool_; }

  // A new snapshot, or the newest one unchanged when the database equals it.
  // `stop` cancels the copy of the database. When no commit has reached the
  // database since this service found it equal to the newest snapshot,
  // that is known without copying it again.
  Result<SnapshotResult> TakeSnapshot(std::stop_token stop);
  // Finds out, as a snapshot would but writing nothing beside the
  // temporary copy, whether the database equals the newest snapshot, and if
  // so checks that file whole: what the snapshot task does at its start, so
  // that the first snapshot or export after a start (the one at shutdown
  // too) need not copy the database or read the file again. `stop` ends it
  // at once, the copy included, and what was cut short teaches nothing.
  // A note of a clean close (see NoteCleanClose) that still fits the
  // database and the newest snapshot spares it the copy, so a stop right
  // after a start finds the database equal at once; the note is used once.
  Result<void> LearnNewest(std::stop_token stop);
  // The newest snapshot when the database is known to equal it and no
  // commit has come since: for the end of a run, once nothing writes any
  // more; none otherwise.
  std::optional<CleanClose> AtClose();
  // The SHA-256 of the snapshot file's bytes when the file decompresses to
  // its sidecar's digest: known at once for a file this service made or
  // checked and has not seen change since (size and modification time),
  // else found by reading it whole.
  Result<sha256::Digest> CheckSnapshot(const Snapshot& snap);
  // The snapshot before migrating from `from` to `to`, recorded in
  // migration-state.json; the new file's path.
  Result<std::string> SnapshotPreMigrate(std::stop_token stop, std::int64_t from, std::int64_t to);

  Status GetStatus() const;

  // Stages a backup for a restore: decrypted, decompressed and checked into
  // <data folder>/restore as staged.db with its record, answered with its
  // preview; the live database is not touched. An earlier unconfirmed
  // staging is discarded; restore_pending while a restore is confirmed.
  // The upload: `body` reads the request body as it arrives (a failure
  // with httpx::ErrBodyTooLarge, or more than the upload cap of it, is
  // upload_too_large), `recovery_key` the typed
  // recovery key of the shop that made it ("" for none), tried when the
  // backup key cannot open the file.
  Result<Preview> StageUpload(std::stop_token stop, const ReadFn& body, std::string_view recovery_key);
  // A local snapshot, by its name in the listing (snapshot_not_found for
  // any other name).
  Result<Preview> StageLocal(std::stop_token stop, std::string_view name);

  // Confirms the staged restore: writes restore/pending.json, which the next
  // start applies, and audits the confirmation (`user_id` "" when it came
  // from first-run setup). `confirmed` is called once, after the
  // confirmation is recorded and before the restore lock is released.
  // restore_not_staged without a complete staging; not_enough_space when the
  // disk has no room for the restored database's first steps.
  Result<void> ConfirmRestore(const std::function<void()>& confirmed, std::string_view user_id,
                              std::optional<std::string_view> staged_id = std::nullopt);

  // One staging or confirmation of a restore at a time.
  std::mutex& RestoreLock() { return restore_mu_; }

  // The backup key, set once at start-up before any task reads it; none
  // while the server runs without one.
  void SetKey(age::Identity key) { key_.emplace(std::move(key)); }
  const std::optional<age::Identity>& Key() const { return key_; }

 private:
  friend struct SnapshotTest;
  // What this service knows of one snapshot file, learned when it made or
  // checked it: the file as it was then, its sidecar's digest, the live
  // database's data version while the database equalled it (none when a
  // commit may have come between), and the digest of the file's bytes
  // once they are known to decompress to the sidecar's digest.
  struct Known {
    std::string name;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // the file's modification time, in its clock's ticks
    std::string hash;
    std::optional<std::int64_t> data_version;
    std::optional<sha256::Digest> file_digest;
  };
  Result<std::string> vacuumToTemp(std::stop_token stop);
  // The digest of the compressed file's bytes; `stop` ends the compression.
  Result<sha256::Digest> gzipTo(std::stop_token stop, const std::string& source, const std::string& target);
  // The digest of the database as one committed state, and its data
  // version when known.
  struct Copy {
    std::string hash;
    std::optional<std::int64_t> data_version;
  };
  Result<Copy> copyAndHash(std::stop_token stop, std::string& path);
  // Hands `use` a reader of the database as one committed state, the
  // pages of its file or, when no moment can be had in which every commit
  // is in the file, a VACUUM INTO copy left at `copy` for the caller to
  // remove; gives the data version of that state when it is known.
  Result<std::optional<std::int64_t>> readDatabase(std::stop_token stop, std::string& copy,
                                                   const std::function<Result<void>(const ReadFn&)>& use);
  // The newest snapshot while no commit has come since the database was
  // found equal to it and its sidecar still names that digest. Under mu_.
  Result<std::optional<Snapshot>> stillEqual();
  std::optional<std::int64_t> dataVersion();
  void remember(Known k);
  // What is known of the file `name`, or of whichever file is known.
  std::optional<Known> known(std::string_view name = {}) const;
  void removeStaleTemps();
  Result<void> pruneLocked();
  void setErr(const Result<void>& outcome);

  db::Pool& pool_;
  std::string data_dir_;
  std::string dir_;
  const Clock& clock_;
  LocalZone zone_;
  std::mutex mu_;  // snapshot making and pruning
  std::mutex restore_mu_;
  mutable std::mutex err_mu_;
  std::string last_err_;
  std::optional<age::Identity> key_;
  // A connection of the service's own that never writes: its data version
  // moves with every commit of every other connection, this process's or
  // another's. Used under mu_.
  std::unique_ptr<db::Conn> watch_;
  mutable std::mutex known_mu_;
  std::optional<Known> known_;
};

// Takes a snapshot every `interval` (the first one interval after the
// start) and calls `on_new` with each one that made a new file. The returned
// function stops the task and waits for it.
std::function<void()> Start(Service& service, std::chrono::milliseconds interval,
                            std::function<void(const Snapshot&)> on_new);

// Notes in the backups folder that the database, now closed, equals the
// snapshot `at`: the size and modification time of tavro.db with the
// snapshot, which the next start trusts only while the file still has them
// and no write-ahead log holds anything. Nothing is written when a log is
// left (a connection is still open). Call it after the last connection
// closed and before the data folder's lock is released, so no other run
// can write between the close and the note.
Result<void> NoteCleanClose(const std::string& data_dir, const CleanClose& at);

// migration-state.json; none when the file is missing.
Result<std::optional<MigrationState>> ReadMigrationState(const std::string& data_dir);
// The schema version of tavro.db, read through a read-only connection.
Result<std::int64_t> LiveSchemaVersion(const std::string& data_dir);

// 409 `restore_not_staged`.
const apperr::Error& ErrRestoreNotStaged();

// Start-up steps, before the database is opened.
// Puts a confirmed restore in place (the previous database kept as
// backups/pre-restore-<stamp>.db, a recovery key carried by the marker
// adopted as backup.key, the previous key kept); none when none is pending.
// An applied restore is returned again at every start until FinishRestore.
// Refuses while a damaged-database recovery is unfinished.
Result<std::optional<Applied>> ApplyPending(const std::string& data_dir, const Clock& clock);
// Undoes an applied restore whose database could not be opened, checked or
// migrated: the restored files go aside as tavro.db.restore-failed-<stamp>,
// the previous database and key come back, a "restore_failed" notice is
// posted and the restore folder is removed. Safe to repeat: ApplyPending
// finishes an interrupted one. `why` is logged.
Result<void> RevertRestore(const std::string& data_dir, const Clock& clock, const Error& why);
// The "restored" notice of an applied restore (none for a rollback), once
// per confirmation; its failures are only logged.
void AddRestoredNotice(const std::string& data_dir, const Applied& applied, const Clock& clock,
                       const LocalZone& zone = LocalZone::System());
// Turns a pre-migration snapshot (a bare name in the backups folder, or a
// path) into a pending restore with the source "rollback:<name>", after
// checking its bytes against the .sha256 sidecar; the next start applies it
// like a confirmed restore. Refused (ErrRestoreAlreadyPending) while a
// restore is pending and (ErrRecoveryPending) while a damaged-database
// recovery is under way. Run while the server is stopped.
Result<void> StageRollback(const std::string& data_dir, const std::string& snapshot, const Clock& clock);
// The `source` and `applied` of restore/pending.json; "" and false without
// a marker.
Result<std::string> PendingSource(const std::string& data_dir);
Result<bool> PendingApplied(const std::string& data_dir);
// Finishes an interrupted recovery, or recovers a missing or empty database
// when there are signs of an earlier shop; the recovery, if one ran.
Result<std::optional<Recovered>> ResumeRecovery(const std::string& data_dir, const Clock& clock);
// Replaces a damaged tavro.db with the newest snapshot that passes the
// checks of a restore, keeping the damaged files aside (a kept journal, see
// KeepJournal, goes with them); ErrDatabaseDamaged when none passes.
Result<Recovered> RecoverDamaged(const std::string& data_dir, const Clock& clock);

// Closing a database that failed its check makes SQLite checkpoint and
// delete its write-ahead journal, which after a crash may hold committed
// sales not yet in the main file. Before the first open of tavro.db its
// journal is therefore kept under a second name (a hard link, else a copy);
// a kept journal from an interrupted start stays when the journal is gone
// or empty. DropKeptJournal removes it once the database passed.
Result<void> KeepJournal(const std::string& data_dir);
void DropKeptJournal(const std::string& data_dir);
// Deletes the restore folder, its marker first, so a restore whose
// after-restore steps are done is never applied or finished again.
Result<void> FinishRestore(const std::string& data_dir);
// True while restore/pending.json holds a restore not yet applied (a marker
// that cannot be read counts as pending).
bool RestorePending(const std::string& data_dir);

// A point at which the end-to-end tests stop the process the hard way, as a
// power cut would (the environment variable TAVRO_TEST_CRASH_AT names it);
// nothing happens otherwise.
void CrashPoint(std::string_view name);

}  // namespace tavro::backup
