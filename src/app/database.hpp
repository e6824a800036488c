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
Result<std::unique_ptr<db::Pool>> openChecked(const std::string& path);

// openChecked on tavro.db; a damaged file is replaced once by the newest good
// snapshot and opened again.
Result<std::unique_ptr<db::Pool>> openVerified(const std::string& data_dir);

// Migrates, taking the pre-migration snapshot first when migrations are
// pending and the shop has staff accounts.
Result<void> migrateWithSnapshot(std::stop_token stop, db::Pool& pool, backup::Service& backups);

// openChecked and migrateWithSnapshot on the database an applied restore
// put in place, without the recovery of openVerified: a restored file that
// fails is undone instead.
Result<std::unique_ptr<db::Pool>> openRestored(std::stop_token stop, const std::string& data_dir,
                                               const Clock& clock);

// Signs everyone out, records the restore once, and snapshots the restored
// database; safe to repeat when an earlier pass stopped half-way.
Result<void> afterRestore(std::stop_token stop, db::Pool& pool, backup::Service& backups,
                          const backup::Applied& applied);

// Explains a too-new schema left behind by an undone update.
Error explainSchemaNewer(const std::string& data_dir, const Error& err);

}  // namespace tavro::app
