// The start-up's database path: open with the integrity check (recovering a
// damaged file once from the newest good snapshot), migrate with a snapshot
// first for an existing shop, and finish an applied restore.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "backup/backup.hpp"
#include "base/error.hpp"
#include "db/pool.hpp"

namespace tavro::app {

// Opens the file and runs its quick check; a file that fails is closed.
Result<std::unique_ptr<db::Pool>> OpenChecked(const std::string& path);

// OpenChecked on tavro.db; a damaged file is replaced once by the newest good
// snapshot and opened again.
Result<std::unique_ptr<db::Pool>> OpenVerified(const std::string& data_dir);

// Migrates, taking the pre-migration snapshot first when migrations are
// pending and the shop has staff accounts.
Result<void> MigrateWithSnapshot(std::stop_token stop, db::Pool& pool, backup::Service& backups);

// OpenChecked and MigrateWithSnapshot on the database an applied restore
// put in place, without the recovery of OpenVerified: a restored file that
// fails is undone instead.
Result<std::unique_ptr<db::Pool>> OpenRestored(std::stop_token stop, const std::string& data_dir,
                                               const Clock& clock);

// Signs everyone out, records the restore once, and snapshots the restored
// database; safe to repeat when an earlier pass stopped half-way.
Result<void> AfterRestore(std::stop_token stop, db::Pool& pool, backup::Service& backups,
                          const backup::Applied& applied);

// Explains a too-new schema left behind by an undone update.
Error ExplainSchemaNewer(const std::string& data_dir, const Error& err);

}  // namespace tavro::app
