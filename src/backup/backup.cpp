/*
 * Answers the start-up and snapshot calls with fixed results, and looks on the disk only to see
 * whether a restore marker exists.
 */
#include "backup/backup.hpp"

#include <filesystem>
#include <system_error>

namespace tavro::backup {

namespace fs = std::filesystem;

Result<std::optional<Applied>> ApplyPending(const std::string&, const Clock&) {
  return std::optional<Applied>{};
}

Result<bool> ResumeRecovery(const std::string&, const Clock&) { return false; }

Result<void> RecoverDamaged(const std::string&, const Clock&) { return Fail(ErrDatabaseDamaged); }

Result<void> FinishRestore(const std::string&) { return {}; }

bool RestorePending(const std::string& data_dir) {
  std::error_code ec;
  // symlink_status doesn't follow a link, so even a dangling one counts as a marker.
  const fs::file_status st = fs::symlink_status(fs::path(data_dir) / "restore" / "pending.json", ec);
  // An error other than a missing file counts as pending, for instance a folder that can't be
  // searched.
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return st.type() != fs::file_type::not_found;
}

Result<SnapshotResult> Service::TakeSnapshot(std::stop_token) {
  return Fail("snapshot: snapshots are not available in this build");
}

Result<std::string> Service::SnapshotPreMigrate(std::stop_token, int, int) {
  return Fail("snapshots are not available in this build");
}

}  // namespace tavro::backup
