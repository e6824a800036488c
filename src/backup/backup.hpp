// Backup and recovery as the server start-up and shutdown use it.
//
// For now this holds the start-up's view of restores and recovery with the
// least behaviour that keeps the start-up correct: no snapshot is ever made,
// so a damaged database has nothing to be recovered from, and a restore is
// never staged. The snapshot, restore, key and cloud work fills these in.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace tavro::backup {

inline constexpr Sentinel ErrDatabaseDamaged{
    "The database is damaged and no good backup was found. Contact support."};

// An applied restore.
struct Applied {
  std::string source;  // what was restored: an uploaded file or a snapshot name
  Instant at;          // when the restore was confirmed
  std::optional<Instant> last_activity_at;
};

// Puts a staged restore in place before the database is opened; none when no
// restore is staged.
Result<std::optional<Applied>> ApplyPending(const std::string& data_dir, const Clock& clock);

// Finishes an interrupted damaged-database recovery; true when one ran.
Result<bool> ResumeRecovery(const std::string& data_dir, const Clock& clock);

// Replaces a damaged database with the newest snapshot that passes
// validation; ErrDatabaseDamaged when there is none.
Result<void> RecoverDamaged(const std::string& data_dir, const Clock& clock);

// Deletes the restore folder once the restored database is in use.
Result<void> FinishRestore(const std::string& data_dir);

// True unless restore/pending.json is known to be absent.
bool RestorePending(const std::string& data_dir);

struct Snapshot {
  std::string name;
  Instant time;
  std::int64_t size = 0;
};

struct SnapshotResult {
  Snapshot snapshot;
  bool created = false;  // false when the database equals the newest snapshot
};

// The snapshot and restore service of one start-up pass.
class Service {
 public:
  explicit Service(std::string data_dir) : data_dir_(std::move(data_dir)) {}

  Result<SnapshotResult> TakeSnapshot(std::stop_token stop);
  // The snapshot before migrating an existing shop's database; its path.
  Result<std::string> SnapshotPreMigrate(std::stop_token stop, int from_version, int to_version);

 private:
  std::string data_dir_;
};

}  // namespace tavro::backup
