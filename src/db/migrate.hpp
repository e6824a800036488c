// The schema migrations carried inside the program (migrations/NNNNN_topic.sql)
// and the runner that applies them.
//
// A migration file holds a line "-- up" followed by the statements that apply
// it, then a line "-- down" followed by those that reverse it (kept for
// reference; the program never runs them). Statements end with ";"; a
// trigger body is one statement. Each up section runs in its own transaction
// together with its row in the version table goose_db_version, whose name and
// columns other tools read, so they never change.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "db/pool.hpp"
#include "embed/embed.hpp"

namespace tavro::db {

inline constexpr Sentinel ErrSchemaNewer{"database is newer than this version of Tavro"};

struct Migration {
  long version = 0;
  std::string name;  // the file name, e.g. "00001_foundation.sql"
  std::string up;
  std::string down;
};

// Applies every embedded migration above the database's version, in order.
// A database at a higher version than NewestMigration() is refused with
// ErrSchemaNewer ("...: database is at version 7, this build knows up to 6")
// before anything is written. The first failure stops the run ("migrate up:
// ..."), the migrations before it applied and the failed one rolled back.
Result<void> Migrate(Pool& pool);

// The database's version: the highest version_id recorded, 0 without the
// version table.
Result<long> MigrationVersion(Pool& pool);

// True when the database's version is below NewestMigration().
Result<bool> HasPendingMigrations(Pool& pool);

// True when a `user` table exists and holds at least one row.
Result<bool> HasUsers(Pool& pool);

// The highest embedded version (6 for this build): the number before the
// first "_" of each file name; names without one are skipped.
Result<long> NewestMigration();

// The embedded migrations, parsed and in ascending order
// ("load migrations: ..." when a file is malformed).
Result<std::vector<Migration>> LoadMigrations();

// The same for any set of files (named as in the migrations folder).
Result<std::vector<Migration>> ParseMigrations(std::span<const embed::File> files);

// Migrate over a given set of migrations instead of the embedded ones.
Result<void> MigrateWith(Pool& pool, std::span<const Migration> migrations);

}  // namespace tavro::db
