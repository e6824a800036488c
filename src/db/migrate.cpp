/*
 * Turns the embedded SQL files into ordered migrations and brings a database up to the newest of
 * them. File names give the versions, parseFile splits each text into its up and down sections,
 * and ParseMigrations sorts the results and refuses duplicates. MigrateWith compares that list
 * with the highest version recorded in goose_db_version and runs the up sections above it, one
 * transaction each. That table is the shared state: reading the version takes its absence as 0 and
 * writes nothing, and a run starting from 0 creates it.
 */
#include "db/migrate.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "db/tx.hpp"

namespace tavro::embed {
// Generated from the migrations folder by tavro_embed.
const Bundle& migrations();
}  // namespace tavro::embed

namespace tavro::db {
namespace {

// The part of a file name before its first "_" as a base-10 version above
// 0, or 0 when the name has none.
long versionOf(std::string_view name) {
  const std::size_t cut = name.find('_');
  // At most 18 digits are taken: the largest such number, 999999999999999999, fits a 64-bit long,
  // so the sum below cannot overflow. "00001_a.sql" has its cut at 5 and gives 1.
  if (cut == std::string_view::npos || cut == 0 || cut > 18) return 0;
  long v = 0;
  for (char c : name.substr(0, cut)) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Dropping a "\r" at the end lets a marker in a file with CRLF line ends, read as "-- up\r", still
// equal "-- up".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

Result<Migration> parseFile(const embed::File& f, long version) {
  const std::string name(f.path);
  enum { kHead, kUp, kDown } at = kHead;
  Migration m{version, name, {}, {}};
  bool seen_up = false, seen_down = false;
  std::string_view rest = f.data;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const std::string_view t = trim(line);
    if (t == "-- up") {
      if (seen_up || seen_down) return Fail(name + ": \"-- up\" must come once, before \"-- down\"");
      seen_up = true;
      at = kUp;
      continue;
    }
    if (t == "-- down") {
      if (!seen_up || seen_down) return Fail(name + ": \"-- down\" must come once, after \"-- up\"");
      seen_down = true;
      at = kDown;
      continue;
    }
    if (at == kHead) {
      if (!t.empty() && !t.starts_with("--")) return Fail(name + ": statement before \"-- up\"");
      continue;
    }
    std::string& section = at == kUp ? m.up : m.down;
    // The line goes in untrimmed, so indentation and text inside SQL literals stay as written; the
    // trimmed copy serves the marker tests alone.
    section.append(line);
    section.push_back('\n');
  }
  if (!seen_up || !seen_down) return Fail(name + ": wants an \"-- up\" and a \"-- down\" section");
  // sqlite3_complete follows the engine's own reading of statement ends, so
  // the semicolons inside a trigger body do not end it.
  if (trim(m.up).empty() || !sqlite3_complete(m.up.c_str()))
    return Fail(name + ": the up section does not end with a complete statement");
  // Unlike the up section, a down section with no lines at all is accepted.
  if (!trim(m.down).empty() && !sqlite3_complete(m.down.c_str()))
    return Fail(name + ": the down section does not end with a complete statement");
  return m;
}

Result<bool> tableExists(Conn& c, std::string_view name) {
  auto row = TRY(c.QueryRow("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {name}));
  return row && row->Int(0) > 0;
}

// Looks for the table first, so a new database answers 0 instead of failing with "no such table".
Result<long> readVersion(Pool& pool) {
  return pool.Read([](Conn& c) -> Result<long> {
    if (!TRY(tableExists(c, "goose_db_version"))) return 0L;
    auto row = TRY(c.QueryRow("SELECT MAX(version_id) FROM goose_db_version"));
    return row ? static_cast<long>(row->Int(0)) : 0L;
  });
}

// Check, creation and first row share one transaction, so the table is not left behind without its
// row for version 0. The table may already exist at version 0, when an earlier run failed in its
// first migration.
Result<void> ensureVersionTable(Pool& pool) {
  return WithTx(pool, [](Conn& c) -> Result<void> {
    if (TRY(tableExists(c, "goose_db_version"))) return {};
    TRY(
        c.ExecScript("CREATE TABLE goose_db_version (\n"
                     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                     "  version_id INTEGER NOT NULL,\n"
                     "  is_applied INTEGER NOT NULL,\n"
                     "  tstamp TIMESTAMP DEFAULT (datetime('now'))\n"
                     ");"));
    TRY(c.Exec("INSERT INTO goose_db_version (version_id, is_applied) VALUES (0, 1)"));
    return {};
  });
}

long newestOf(std::span<const Migration> ms) {
  long newest = 0;
  for (const Migration& m : ms) newest = std::max(newest, m.version);
  return newest;
}

}  // namespace

Result<std::vector<Migration>> ParseMigrations(std::span<const embed::File> files) {
  std::vector<Migration> out;
  for (const embed::File& f : files) {
    const long v = versionOf(f.path);
    if (v <= 0) continue;
    out.push_back(TRY(parseFile(f, v)));
  }
  // Sorted by number, not by name, so "10_b.sql" follows "9_a.sql". Equal versions end up side by
  // side, which is why comparing neighbours finds every duplicate.
  std::sort(out.begin(), out.end(),
            [](const Migration& a, const Migration& b) { return a.version < b.version; });
  for (std::size_t i = 1; i < out.size(); ++i)
    if (out[i].version == out[i - 1].version)
      return Fail("version " + std::to_string(out[i].version) + " is taken by " + out[i - 1].name + " and " +
                  out[i].name);
  return out;
}

Result<std::vector<Migration>> LoadMigrations() {
  return TRY_WRAP(ParseMigrations(embed::migrations().Files()), "load migrations");
}

Result<long> NewestMigration() {
  long newest = 0;
  for (const embed::File& f : embed::migrations().Files()) newest = std::max(newest, versionOf(f.path));
  if (newest <= 0) return Fail("list migrations: none embedded");
  return newest;
}

Result<long> MigrationVersion(Pool& pool) { return TRY_WRAP(readVersion(pool), "migration version"); }

Result<bool> HasPendingMigrations(Pool& pool) {
  // The list itself is not used: a malformed embedded file is reported here rather than hidden
  // behind a yes or no.
  TRY(LoadMigrations());
  const long newest = TRY(NewestMigration());
  auto v = TRY_WRAP(readVersion(pool), "pending migrations");
  return v < newest;
}

Result<bool> HasUsers(Pool& pool) {
  return pool.Read([](Conn& c) -> Result<bool> {
    auto table =
        TRY_WRAP(c.QueryRow("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'user'"),
                 "check user table");
    if (!table || (table)->Int(0) == 0) return false;
    auto any = TRY_WRAP(c.QueryRow("SELECT EXISTS(SELECT 1 FROM user)"), "check users");
    return any && (any)->Int(0) == 1;
  });
}

Result<void> Migrate(Pool& pool) {
  const std::vector<Migration> ms = TRY(LoadMigrations());
  // Called for its error: with no embedded files the loop in MigrateWith would have nothing to do
  // and report success.
  TRY(NewestMigration());
  return MigrateWith(pool, ms);
}

// The span must be in ascending order, as ParseMigrations returns it; it is not sorted here. If 2
// were applied before a failing 1, the next run would read version 2 and skip 1 for good.
Result<void> MigrateWith(Pool& pool, std::span<const Migration> migrations) {
  const long current = TRY(MigrationVersion(pool));
  const long newest = newestOf(migrations);
  if (current > newest)
    return Fail(Error::WithCauses(std::string(ErrSchemaNewer.text) + ": database is at version " +
                                      std::to_string(current) + ", this build knows up to " +
                                      std::to_string(newest),
                                  {Error(ErrSchemaNewer)}));
  // A version above 0 was read from the table, so it exists already.
  if (current == 0) TRY_WRAP(ensureVersionTable(pool), "migration version");
  for (const Migration& m : migrations) {
    // Compared with the version at the start of the run. A migration numbered below it is skipped
    // even if it was never applied: at version 5, a newly added 3 does not run.
    if (m.version <= current) continue;
    auto applied = WithTx(pool, [&](Conn& c) -> Result<void> {
      TRY(c.ExecScript(m.up));
      // Recorded in the transaction of the up section, so a version is never on record without its
      // schema change, nor the change without its version.
      TRY(c.Exec("INSERT INTO goose_db_version (version_id, is_applied) VALUES (?, 1)", {m.version}));
      return {};
    });
    if (!applied) return Fail(Wrap(Wrap(applied.error(), m.name), "migrate up"));
  }
  return {};
}

}  // namespace tavro::db
