// A confirmed restore: the marker written at confirmation, its application
// at the next start before the database is opened, the undoing of a restore
// whose database turns out unusable, and the final cleanup.
//
// Every step is safe to repeat from the state on disk: files are only ever
// renamed, never onto an existing file, and each decision a later start
// must know (a kept key's name, the restored files' place when they are set
// aside) goes into the marker before the files move.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "backup/internal.hpp"
#include "backup/keys.hpp"
#include "base/path.hpp"
#include "db/pool.hpp"
#include "db/tx.hpp"
#include "fsx/fsx.hpp"
#include "logging/logging.hpp"
#include "system/notices.hpp"
#include "text/text.hpp"

namespace tavro::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRollbackPrefix = "rollback:";

// `base`, or `base` with "-2", "-3", ... appended: the first name none of
// whose files (with each suffix) exists in `dir`.
std::string freeName(const std::string& dir, const std::string& base,
                     std::initializer_list<const char*> suffixes) {
  auto taken = [&](const std::string& name) {
    for (const char* s : suffixes)
      if (Exists(dir + "/" + name + s)) return true;
    return false;
  };
  std::string name = base;
  for (int n = 2; taken(name); ++n) name = base + "-" + std::to_string(n);
  return name;
}

Result<void> removeIfThere(const std::string& path) {
  std::error_code ec;
  fs::remove(PathOf(path), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return Fail("remove " + path + ": " + ec.message());
  return {};
}

Result<void> makeBackupsFolder(const std::string& data_dir) {
  const std::string dir = data_dir + "/backups";
  if (auto made = MakeBackupsFolder(dir); !made) return Fail("create " + dir + ": " + made.error().Text());
  return {};
}

// Moves the files of database `from` (the database and its journals) to
// `to` with the same suffixes; files already moved are skipped.
Result<void> renameSet(const std::string& from, const std::string& to,
                       std::initializer_list<const char*> suffixes, std::string_view crash_after_first = {}) {
  bool first = true;
  for (const char* s : suffixes) {
    if (Exists(from + s)) TRY(fsx::RenameNoReplace(from + s, to + s));
    if (first && !crash_after_first.empty()) CrashPoint(crash_after_first);
    first = false;
  }
  // Best effort: the rename stands; an unsynced folder only risks it at a power cut.
  (void)fsx::SyncFolder(PathText(PathOf(from).parent_path()));
  (void)fsx::SyncFolder(PathText(PathOf(to).parent_path()));
  return {};
}

// The previous backup.key goes to the backups folder under a name recorded
// in the marker first, so a later start knows it (and never overwrites an
// earlier copy of that name). Nothing is kept when the key is the same.
Result<void> keepPreviousKey(const std::string& data_dir, const std::string& content, PendingMarker& m) {
  const std::string key = data_dir + "/backup.key";
  auto old = fsx::ReadFile(key);
  if (!old) {
    if (old.error().Is(fsx::ErrNotExist)) return {};
    return Fail(Wrap(old.error(), "apply restore: keep the previous key"));
  }
  if (text::Trim(*old) == text::Trim(content)) return {};
  // backup.key still holds the previous key, so no earlier start moved it:
  // a file under the recorded name is someone else's.
  const std::string backups = data_dir + "/backups";
  if (m.kept_key.empty() || Exists(backups + "/" + m.kept_key)) {
    m.kept_key = freeName(backups, KeptKeyName(m.at), {""});
    TRY_WRAP(WritePendingMarker(data_dir, m), "apply restore: keep the previous key");
  }
  const std::string kept = backups + "/" + m.kept_key;
  TRY_WRAP(makeBackupsFolder(data_dir), "apply restore: keep the previous key");
  TRY_WRAP(fsx::RenameNoReplace(key, kept), "apply restore: keep the previous key");
  std::error_code ec;
  fs::permissions(PathOf(kept), fs::perms(0600), fs::perm_options::replace, ec);
  if (ec) return Fail("apply restore: keep the previous key: " + ec.message());
  // Best effort: the rename stands; an unsynced folder only risks it at a power cut.
  (void)fsx::SyncFolder(backups);
  (void)fsx::SyncFolder(data_dir);
  logging::Info("previous backup key kept", {{"kept_as", kept}});
  return {};
}

void addNoticeOnce(const std::string& data_dir, system::Notice n, std::string_view what) {
  const std::string context = std::string(what) + " notice";
  auto list = system::ListNotices(data_dir);
  if (!list) logging::Warn(context + ": read notices", {{"err", list.error()}});
  if (list)
    for (const auto& have : *list)
      if (have.id == n.id) return;
  if (auto added = system::AddNotice(data_dir, std::move(n)); !added)
    logging::Warn(context + ": add", {{"err", added.error()}});
}

// Undoes an applied restore from the marker's recorded step on.
Result<void> revert(const std::string& data_dir, const Clock& clock, PendingMarker m, const Error* why) {
  const std::string live = data_dir + "/tavro.db";
  const std::string pre = PreRestorePath(data_dir, m.at);
  if (m.revert.empty()) {
    logging::Error("restored database unusable; putting the previous one back",
                   {{"err", why ? why->Text() : std::string()}, {"source", m.source}});
    m.set_aside =
        freeName(data_dir, "tavro.db.restore-failed-" + Stamp(m.at), {"", "-wal", "-journal", "-shm"});
    m.revert = "set_aside";
    TRY_WRAP(WritePendingMarker(data_dir, m), "revert restore");
  }
  if (m.revert == "set_aside") {
    TRY(moveDatabaseAside(live, data_dir + "/" + m.set_aside, "revert restore"));
    m.revert = "put_back";
    TRY_WRAP(WritePendingMarker(data_dir, m), "revert restore");
  }
  TRY_WRAP(renameSet(pre, live, {"", "-wal", "-journal"}), "revert restore");
  if (!m.kept_key.empty()) {
    const std::string kept = data_dir + "/backups/" + m.kept_key;
    if (Exists(kept)) {
      const std::string content = TRY_WRAP(fsx::ReadFile(kept), "revert restore: put the previous key back");
      TRY_WRAP(fsx::WriteFileAtomic(data_dir + "/backup.key", content, 0600),
               "revert restore: put the previous key back");
      TRY_WRAP(removeIfThere(kept), "revert restore");
    }
  }
  addNoticeOnce(
      data_dir,
      {.id = "restore-failed-" + Stamp(m.at),
       .kind = "restore_failed",
       .message = "The backup could not be restored because its data would not open. Tavro went back "
                  "to the data it had before the restore.",
       .at = clock.Now()},
      "restore failed");
  TRY_WRAP(FinishRestore(data_dir), "revert restore");
  logging::Warn("restore undone; previous database put back",
                {{"source", m.source}, {"set_aside", data_dir + "/" + m.set_aside}});
  return {};
}

}  // namespace

TAVRO_FIXED_ERROR(ErrRestoreNotStaged, apperr::Conflict, "restore_not_staged",
                  "Choose a backup to restore first.")

TAVRO_FIXED_ERROR(ErrRestoreChanged, apperr::Conflict, "restore_changed",
                  "Another backup was staged after this one. Check it again.")

Result<void> Service::ConfirmRestore(const std::function<void()>& confirmed, std::string_view user_id,
                                     std::optional<std::string_view> staged_id) {
  std::lock_guard lock(restore_mu_);
  const std::string dir = RestoreDir(data_dir_);
  const std::string staged = dir + "/" + std::string(kStagedDB);
  std::error_code ec;
  const auto size = fs::file_size(PathOf(staged), ec);
  if (ec == std::errc::no_such_file_or_directory) return Fail(ErrRestoreNotStaged());
  if (ec) return Fail("confirm restore: " + staged + ": " + ec.message());
  auto text = fsx::ReadFile(dir + "/" + std::string(kStagedMeta));
  if (!text && text.error().Is(fsx::ErrNotExist)) return Fail(ErrRestoreNotStaged());
  if (!text) return Fail(Wrap(text.error(), "confirm restore"));
  const StagedMeta meta = TRY_WRAP(DecodeStagedMeta(*text), "confirm restore: staging record");
  // The owner confirms the preview they saw: one staged since answers a
  // different id, and nothing of it is applied.
  if (staged_id && *staged_id != meta.staged_id) return Fail(ErrRestoreChanged());
  // The swap itself only renames, but the restored database is migrated and
  // snapshotted at once: it needs room for about one copy of itself, beside
  // the reserve a staging leaves for the till.
  TRY_WRAP(EnsureFreeSpace(data_dir_, static_cast<std::int64_t>(size) + kDiskReserve), "confirm restore");

  const Instant now = clock_.Now();
  PendingMarker marker;
  marker.recovery_key = meta.recovery_key;
  marker.source = meta.source;
  marker.at = FreeRestoreTime(data_dir_, now);
  marker.last_activity_at = meta.last_activity_at;
  TRY(WritePendingMarker(data_dir_, marker));
  auto audited = db::WithTx(pool_, [&](db::Conn& tx) {
    return audit::Record(tx, {.user_id = user_id,
                              .action = "backup.restore_confirmed",
                              .entity = "backup",
                              .entity_id = meta.source,
                              .at = now});
  });
  if (!audited) {
    // Not in the audit log, so not applied either; the staging stays.
    if (auto removed = removeIfThere(dir + "/" + std::string(kPendingMarker)); !removed)
      logging::Error("restore marker left after a failed confirmation", {{"err", removed.error()}});
    return Fail(audited.error());
  }
  logging::Info("restore confirmed; applying at restart",
                {{"source", meta.source},
                 {"user_id", std::string(user_id)},
                 {"adopts_recovery_key", !meta.recovery_key.empty()}});
  if (confirmed) confirmed();
  return {};
}

Result<std::optional<Applied>> ApplyPending(const std::string& data_dir, const Clock& clock) {
  const std::string rdir = RestoreDir(data_dir);
  auto text = fsx::ReadFile(rdir + "/" + std::string(kPendingMarker));
  if (!text) {
    if (!text.error().Is(fsx::ErrNotExist)) return Fail(Wrap(text.error(), "apply restore"));
    // An unconfirmed staging does not outlive a start.
    if (Exists(rdir)) ClearRestoreFolder(data_dir);
    return std::optional<Applied>();
  }
  PendingMarker m = TRY_WRAP(DecodePendingMarker(*text), "apply restore: marker unreadable");
  if (m.at == Instant{}) return Fail("apply restore: marker has no time");
  // A recovery half done and a restore would each replace tavro.db; neither
  // may undo the other's result, so nothing moves until one is taken away.
  if (const std::string rec = data_dir + "/tavro.db.recovery.json"; Exists(rec))
    return Fail(Error::WithCauses(
        "apply restore: " + rec + " exists: " + ErrRecoveryPending.text + ", so the restore is not applied",
        {Error(ErrRecoveryPending)}));
  if (!m.revert.empty()) {
    TRY(revert(data_dir, clock, m, nullptr));
    return std::optional<Applied>();
  }
  if (m.applied) return std::optional<Applied>(Applied{m.source, m.at, m.last_activity_at});

  const std::string staged =
      rdir + "/" + (m.staged.empty() ? std::string(kStagedDB) : PathText(PathOf(m.staged).filename()));
  const std::string live = data_dir + "/tavro.db";
  std::string pre = PreRestorePath(data_dir, m.at);
  if (Exists(staged)) {
    // A file under the pre-restore name that appeared after the
    // confirmation is not ours (ours would have taken tavro.db away): the
    // marker moves on to a free time first.
    if (Exists(live) && (Exists(pre) || Exists(pre + "-wal"))) {
      m.at = FreeRestoreTime(data_dir, m.at);
      TRY_WRAP(WritePendingMarker(data_dir, m), "apply restore");
      pre = PreRestorePath(data_dir, m.at);
    }
    std::error_code ec;
    const auto size = fs::file_size(PathOf(staged), ec);
    if (ec) return Fail("apply restore: " + staged + ": " + ec.message());
    TRY_WRAP(EnsureFreeSpace(data_dir, static_cast<std::int64_t>(size)), "apply restore");
    TRY_WRAP(makeBackupsFolder(data_dir), "apply restore");
    TRY_WRAP(renameSet(live, pre, {"", "-wal", "-journal"}, "restore-db-renamed"), "apply restore");
    TRY_WRAP(removeIfThere(live + "-shm"), "apply restore");
    TRY_WRAP(fsx::RenameNoReplace(staged, live), "apply restore");
    // Best effort: the rename stands either way; an unsynced folder only makes it less sure to outlive a
    // power cut.
    (void)fsx::SyncFolder(data_dir);
    (void)fsx::SyncFolder(rdir);
  } else if (!Exists(live)) {
    return Fail("apply restore: neither " + staged + " nor " + live + " exists; the previous database is " +
                pre);
  } else if (!Exists(pre)) {
    logging::Warn("restore marker without a staged backup; ignoring it", {{"source", m.source}});
    ClearRestoreFolder(data_dir);
    return std::optional<Applied>();
  }
  CrashPoint("restore-swapped");

  bool adopted = false;
  if (!m.recovery_key.empty()) {
    auto id = TRY_WRAP(ParseRecoveryKey(m.recovery_key), "apply restore: recovery key in marker");
    const std::string content = id.String() + "\n";
    TRY(keepPreviousKey(data_dir, content, m));
    TRY_WRAP(fsx::WriteFileAtomic(data_dir + "/backup.key", content, 0600),
             "apply restore: adopt recovery key");
    adopted = true;
  }
  if (m.source.starts_with(kRollbackPrefix))
    TRY_WRAP(markRolledBack(data_dir, m.source.substr(kRollbackPrefix.size())), "apply restore");

  m.applied = true;
  m.recovery_key.clear();
  TRY_WRAP(WritePendingMarker(data_dir, m), "apply restore");
  logging::Info("restore applied",
                {{"source", m.source}, {"previous_db", pre}, {"adopted_recovery_key", adopted}});
  return std::optional<Applied>(Applied{m.source, m.at, m.last_activity_at});
}

Result<void> RevertRestore(const std::string& data_dir, const Clock& clock, const Error& why) {
  auto m = TRY_WRAP(ReadPendingMarker(data_dir), "revert restore");
  if (!m) return Fail("revert restore: no restore marker");
  return revert(data_dir, clock, std::move(*m), &why);
}

void AddRestoredNotice(const std::string& data_dir, const Applied& applied, const Clock& clock,
                       const LocalZone& zone) {
  if (applied.source.starts_with(kRollbackPrefix)) return;
  const std::string message =
      applied.last_activity_at
          ? "Restored the backup with last activity " + LocalMinute(*applied.last_activity_at, zone) + "."
          : std::string("Restored the backup.");
  addNoticeOnce(
      data_dir,
      {.id = "restored-" + Stamp(applied.at), .kind = "restored", .message = message, .at = clock.Now()},
      "restore");
}

Result<void> FinishRestore(const std::string& data_dir) {
  const std::string rdir = RestoreDir(data_dir);
  if (!Exists(rdir)) return {};
  std::error_code ec;
  fs::remove(PathOf(rdir + "/" + std::string(kPendingMarker)), ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return Fail("finish restore: remove restore marker: " + ec.message());
  fs::remove_all(PathOf(rdir), ec);
  if (ec) logging::Warn("restore cleanup", {{"err", ec.message()}});
  return {};
}

void ClearRestoreFolder(const std::string& data_dir) {
  if (auto cleared = FinishRestore(data_dir); !cleared)
    logging::Warn("restore cleanup", {{"err", cleared.error()}});
}

bool RestorePending(const std::string& data_dir) {
  auto m = ReadPendingMarker(data_dir);
  if (!m) return true;
  return *m && !(*m)->applied;
}

}  // namespace tavro::backup
