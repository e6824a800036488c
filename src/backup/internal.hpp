// Shared inside the backup package: the checks every database from a backup
// passes, the file steps of restores and recoveries, and fixed errors.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <istream>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "apperr/apperr.hpp"
#include "backup/backup.hpp"
#include "base/error.hpp"

namespace tavro::db {
class Conn;
}
namespace tavro::fsx {
class OutFile;
}

namespace tavro::backup {

// Size caps: an uploaded file (1 GiB), and a decompressed database (four
// times it). Read once; the environment variable TAVRO_TEST_UPLOAD_CAP
// lowers the upload cap so that tests can cross both.
inline constexpr std::int64_t kUploadCap = 1LL << 30;
std::int64_t UploadCap();
std::int64_t StagedCap();

const apperr::Error& ErrNotABackup();
const apperr::Error& ErrDamagedBackup();
const apperr::Error& ErrNewerBackup();
const apperr::Error& ErrTooLargeToRestore();  // decompressed past the cap
const apperr::Error& ErrUploadTooLarge();     // uploaded past the cap
const apperr::Error& ErrRestorePending();
const apperr::Error& ErrSnapshotNotFound();
// A backup of a shop that was never set up: not_a_backup, told apart by
// identity.
inline constexpr Sentinel ErrNoShopName{"backup has no shop name"};
Error NotABackupNoShop();

// A cancelled request or a stop of the server; passed up unchanged.
inline constexpr Sentinel ErrCancelled{"cancelled"};

ReadFn FileReader(std::FILE* f);

// Where decompressed bytes go; a failure here is this computer's, not the
// backup's.
using ByteSink = std::function<Result<void>(std::string_view)>;

// Decompresses one gzip stream into `sink`, at most `cap` bytes of output;
// `stop` is checked before each read. Bytes after the stream's end make it
// damaged: an encrypted source is thereby read to its authenticated end.
Result<void> gunzipInto(std::stop_token stop, const ReadFn& read, const ByteSink& sink,
                        std::int64_t cap = StagedCap());

// Decompresses one gzip stream into a new file `dest` (mode 0600), at most
// `cap` bytes of output; `stop` is checked before each read. With a
// `reserve` (0 or more), the disk of `dest` keeps that much free on the
// way, else the copy stops with not_enough_space.
inline constexpr std::int64_t kNoSpaceCheck = -1;
Result<void> gunzipTo(std::stop_token stop, const std::string& dest, const ReadFn& read,
                      std::int64_t cap = StagedCap(), std::int64_t reserve = kNoSpaceCheck);

// What PackGzip made: the digests of the bytes it read and of the gzip
// stream it wrote, and how many bytes it read.
struct Packed {
  sha256::Digest plain{};
  sha256::Digest file{};
  std::int64_t plain_bytes = 0;
};
// Whether the shop is busy now (safe from any thread).
using BusyFn = std::function<bool()>;
// Compresses everything `read` gives into one gzip stream written to `out`,
// its blocks deflated side by side on `threads` threads, of which only one
// goes on while `busy` (when given) says so; `stop` is checked before each
// block (ErrCancelled). Failures of `read` come back unchanged.
Result<Packed> PackGzip(std::stop_token stop, const ReadFn& read, fsx::OutFile& out, unsigned threads,
                        BusyFn busy = {});
// The threads a snapshot compresses on.
unsigned PackThreads();

// Creates the restore folder with mode 0700 when it is missing.
Result<void> MakeRestoreFolder(const std::string& data_dir);

// The snapshot file decompresses whole to the bytes its .sha256 names; the
// SHA-256 of the file's own bytes. `stop` is checked between reads.
Result<sha256::Digest> VerifySnapshot(const std::string& path, std::stop_token stop = {});

// Checks a decompressed database as a restore would use it and gives its
// preview (source empty).
Result<Preview> validateStaged(const std::string& path);

// Renames the database `db` and its -wal, -journal and -shm files to
// `dest` and the same suffixes; missing files are skipped. The folders are
// synced afterwards. Errors read "<context>: ...".
Result<void> moveDatabaseAside(const std::string& db, const std::string& dest, std::string_view context);

// Creates the backups folder `dir` owner-only (0700) when it is missing;
// the error is the file system's own text.
Result<void> MakeBackupsFolder(const std::string& dir);

// 16 random hexadecimal digits: the unique part of a temporary file's name.
std::string RandomPart();

// True when a file or anything else exists at `path` (an error of the
// look-up other than "not there" counts as existing).
bool Exists(const std::string& path);

// "7 Mar 2025 14:05" in the zone.
std::string LocalMinute(Instant t, const LocalZone& zone);

// The restore folder: `restore` in the data folder, and its files.
std::string RestoreDir(const std::string& data_dir);
inline constexpr std::string_view kStagedDB = "staged.db";
inline constexpr std::string_view kStagedMeta = "staged.json";
inline constexpr std::string_view kPendingMarker = "pending.json";

// The staging record, staged.json: what the confirmation copies into the
// marker.
struct StagedMeta {
  std::string source;        // "file", or the snapshot's name
  std::string recovery_key;  // standard secret-key text; "" when the shop's key opened it
  std::optional<Instant> last_activity_at;
  std::string staged_id;  // the preview's; "" in a record of an older build
};
std::string EncodeStagedMeta(const StagedMeta& m);
Result<StagedMeta> DecodeStagedMeta(std::string_view text);

// The confirmation marker, pending.json.
struct PendingMarker {
  std::string staged = std::string(kStagedDB);  // inside the restore folder
  std::string recovery_key;                     // to adopt; cleared once applied
  std::string source;                           // "file", a snapshot's name, "rollback:<name>"
  Instant at{};                                 // names the pre-restore copy and the notice
  std::optional<Instant> last_activity_at;
  bool applied = false;  // the staged database is in place
  // Kept in the backups folder: the previous backup.key, named before it
  // is moved there; "" when none was kept.
  std::string kept_key;
  // Undoing a restore whose database failed: "set_aside" while the restored
  // files go aside under `set_aside`, then "put_back" while the previous
  // ones come back; "" otherwise.
  std::string revert;
  std::string set_aside;
};
std::string EncodePendingMarker(const PendingMarker& m);
// Fails with the decoding problem; a zero `at` is accepted here.
Result<PendingMarker> DecodePendingMarker(std::string_view text);
// The marker of the data folder; none when there is no pending.json.
Result<std::optional<PendingMarker>> ReadPendingMarker(const std::string& data_dir);
// Writes pending.json atomically with mode 0600.
Result<void> WritePendingMarker(const std::string& data_dir, const PendingMarker& m);

// backups/pre-restore-<stamp>.db, and the kept key's name
// backup.key.pre-restore-<stamp>.
std::string PreRestorePath(const std::string& data_dir, Instant at);
std::string KeptKeyName(Instant at);
// The confirmation time for a marker made now: `now` in whole seconds,
// moved on by seconds while a pre-restore copy (or its -wal) or a kept key
// of that stamp exists, so applying it never meets an existing file.
Instant FreeRestoreTime(const std::string& data_dir, Instant now);

// FinishRestore, its failure only logged at WARN as "restore cleanup" (the
// next start clears what is left).
void ClearRestoreFolder(const std::string& data_dir);

// 409 `not_enough_space`.
const apperr::Error& ErrNotEnoughSpace();
// not_enough_space (with the figures in its details) unless the disk of
// `folder` has `need` bytes free.
Result<void> EnsureFreeSpace(const std::string& folder, std::int64_t need);

// Records in migration-state.json that a rollback put `name` back.
Result<void> markRolledBack(const std::string& data_dir, const std::string& name);

// The schema version recorded in a database's version table (0 without
// applied rows).
Result<std::int64_t> SchemaVersionOf(db::Conn& conn);

}  // namespace tavro::backup
