/*
 * Brings the database to a usable state: opened, checked, migrated and, after a restore, tidied
 * up. The open functions return an owned pool, which the migration and the restore steps then
 * borrow together with a backup service tied to it. Errors go up to the caller through TRY; the
 * exceptions are damage, which OpenVerified tries to repair, and a failed snapshot after a
 * restore, which is only logged.
 */
#include "app/database.hpp"

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "audit/audit.hpp"
#include "base/instant.hpp"
#include "db/check.hpp"
#include "db/errors.hpp"
#include "db/migrate.hpp"
#include "db/tx.hpp"
#include "logging/logging.hpp"
#include "update/update.hpp"

namespace tavro::app {

Result<std::unique_ptr<db::Pool>> OpenChecked(const std::string& path) {
  std::unique_ptr<db::Pool> pool = TRY(db::Open(path));
  TRY(db::QuickCheck(*pool));
  return pool;
}

Result<std::unique_ptr<db::Pool>> OpenVerified(const std::string& data_dir) {
  const std::string path = data_dir + "/tavro.db";
  // Has to come before the open, since SQLite may replay a leftover journal and remove it while
  // opening the file.
  TRY(backup::KeepJournal(data_dir));
  auto pool = OpenChecked(path);
  // The kept journal is dropped only once the file has passed its check.
  if (pool) backup::DropKeptJournal(data_dir);
  // Only corruption leads to recovery. After any other failure the data may be intact, and
  // replacing it with an older backup would lose work.
  if (pool || !db::IsCorrupt(pool.error())) return pool;
  logging::Error("database damaged at start-up; restoring the newest good backup", {{"err", pool.error()}});
  TRY(backup::RecoverDamaged(data_dir, SystemClock::Get()));
  // The result is returned whatever it is, so a backup that fails as well cannot start a loop.
  return OpenChecked(path);
}

Result<void> MigrateWithSnapshot(std::stop_token stop, db::Pool& pool, backup::Service& backups) {
  if (TRY(db::HasPendingMigrations(pool)) && TRY(db::HasUsers(pool))) {
    const long from = TRY(db::MigrationVersion(pool));
    const long to = TRY(db::NewestMigration());
    // A failed snapshot returns here, before Migrate has changed anything, so an existing shop is
    // not migrated without a copy to go back to.
    TRY_WRAP(backups.SnapshotPreMigrate(stop, static_cast<int>(from), static_cast<int>(to)),
             "snapshot before migration");
    backup::CrashPoint("before-migrate");
  }
  return db::Migrate(pool);
}

Result<std::unique_ptr<db::Pool>> OpenRestored(std::stop_token stop, const std::string& data_dir,
                                               const Clock& clock) {
  std::unique_ptr<db::Pool> pool = TRY(OpenChecked(data_dir + "/tavro.db"));
  // Declared after the pool it refers to, so it is destroyed first when an error returns early.
  backup::Service backups(*pool, data_dir, clock);
  TRY(MigrateWithSnapshot(stop, *pool, backups));
  return pool;
}

// The new error carries both causes: IsFatal still finds ErrSchemaNewer in it, and FatalMessage
// finds ErrUpdateUndone.
Error ExplainSchemaNewer(const std::string& data_dir, const Error& err) {
  if (!err.Is(db::ErrSchemaNewer)) return err;
  // A state that cannot be read, or is absent, leaves the error as it was.
  auto state = update::ReadSwapState(data_dir);
  if (state && *state && (*state)->phase == "rolled_back" && (*state)->db_pending)
    return Error::WithCauses(std::string(ErrUpdateUndone.text) + ": " + err.Text(), {ErrUpdateUndone, err});
  return err;
}

}  // namespace tavro::app

namespace tavro::app {

Result<void> AfterRestore(std::stop_token stop, db::Pool& pool, backup::Service& backups,
                          const backup::Applied& applied) {
  TRY_WRAP(db::WithTx(pool,
                      [](db::Conn& tx) -> Result<void> {
                        TRY(tx.Exec("DELETE FROM session"));
                        return {};
                      }),
           "end sessions after restore");

  // Formatted once, because the same text is stored in the audit row and searched for by the next
  // pass. If a pass stops after the audit commits, the repeat finds the row by source and time and
  // adds no second one.
  const std::string confirmed_at = FormatJSONInstant(applied.at);
  TRY_WRAP(db::WithTx(
               pool,
               [&](db::Conn& tx) -> Result<void> {
                 auto seen = TRY(tx.QueryRow(
                     "SELECT 1 FROM audit_log WHERE action = 'backup.restore_applied' AND entity_id = ? "
                     "AND json_extract(after_json, '$.confirmed_at') = ?",
                     {applied.source, confirmed_at}));
                 if (seen) return {};
                 nlohmann::ordered_json after = {{"source", applied.source}, {"confirmed_at", confirmed_at}};
                 if (applied.last_activity_at)
                   after["last_activity_at"] = FormatJSONInstant(*applied.last_activity_at);
                 return audit::Record(tx, {.action = "backup.restore_applied",
                                           .entity = "backup",
                                           .entity_id = applied.source,
                                           .after = &after,
                                           .at = SystemClock::Get().Now()});
               }),
           "audit restore");
  backup::CrashPoint("after-restore-audit");

  // The restore is already recorded by now, so a failure here is not allowed to fail the pass.
  if (auto snap = backups.TakeSnapshot(stop); !snap)
    logging::Warn("snapshot after restore failed", {{"err", snap.error()}});
  return {};
}

}  // namespace tavro::app
