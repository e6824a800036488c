/*
 * Takes a compressed copy of the database before a schema migration and keeps a JSON record of
 * which copy belongs to which version step. SnapshotPreMigrate writes the copy and its hash first
 * and the record after them, so a failure on the way leaves the earlier record in place.
 * ReadMigrationState reads the record back, and markRolledBack rewrites it through the same writer
 * with a snapshot's name added. The schema version functions do not use the record; they ask the
 * database itself.
 */
#include <filesystem>
#include <nlohmann/json.hpp>

#include "backup/internal.hpp"
#include "base/instant.hpp"
#include "base/path.hpp"
#include "db/conn.hpp"
#include "fsx/fsx.hpp"
#include "logging/logging.hpp"

namespace tavro::backup {

namespace fs = std::filesystem;

namespace {

// Stands for "no time" in the record: writeState writes it for an unset `at`, and
// ReadMigrationState turns it back into an unset one.
constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";

std::string statePath(const std::string& data_dir) { return data_dir + "/migration-state.json"; }

Result<void> writeState(const std::string& data_dir, const MigrationState& st) {
  nlohmann::ordered_json j = {{"snapshot", st.snapshot},
                              {"from", st.from},
                              {"to", st.to},
                              {"at", st.at ? FormatJSONInstant(*st.at) : std::string(kZeroTime)}};
  if (!st.rolled_back.empty()) j["rolled_back"] = st.rolled_back;
  return fsx::WriteFileAtomic(statePath(data_dir), j.dump(), 0600);
}

}  // namespace

Result<std::string> Service::SnapshotPreMigrate(std::stop_token stop, std::int64_t from, std::int64_t to) {
  std::lock_guard lock(mu_);
  // Lives outside the lambda so that the cleanup below runs whichever TRY returned early; empty
  // means no temporary copy was made.
  std::string copy;
  auto made = [&]() -> Result<std::string> {
    if (auto made = MakeBackupsFolder(dir_); !made)
      return Fail("create backups folder: " + made.error().Text());
    removeStaleTemps();
    copy = TRY(vacuumToTemp(stop));
    // The hash is of the uncompressed copy, so a check against the .sha256 file has to decompress
    // first.
    const std::string hash = TRY_WRAP(FileSHA256(copy), "snapshot");
    const std::vector<Snapshot> pre = TRY(PreMigrateFiles(dir_));
    Instant at = std::chrono::floor<std::chrono::seconds>(clock_.Now());
    // Names hold whole seconds. With a first listed snapshot at 09:30:05 and a clock at
    // 09:30:05.7, the floor gives 09:30:05 again, so this one becomes 09:30:06. A clock set back
    // is handled the same way.
    if (!pre.empty() && at <= pre.front().at) at = pre.front().at + std::chrono::seconds(1);
    const std::string name = "pre-migrate-" + Stamp(at) + ".db.gz";
    const std::string path = dir_ + "/" + name;
    TRY(gzipTo(stop, copy, path));
    TRY(fsx::WriteFileAtomic(path + ".sha256", hash, 0600));
    TRY_WRAP(writeState(data_dir_, {.snapshot = name, .from = from, .to = to, .at = at, .rolled_back = ""}),
             "record migration state");
    // The snapshot and its record are complete by now, so a failed pruning is only logged.
    if (auto pruned = pruneLocked(); !pruned)
      logging::Warn("prune snapshots failed", {{"err", pruned.error()}});
    return path;
  }();
  if (!copy.empty()) {
    std::error_code ec;
    fs::remove(PathOf(copy), ec);
  }
  setErr(made ? Result<void>{} : Result<void>(Fail(made.error())));
  return made;
}

Result<std::optional<MigrationState>> ReadMigrationState(const std::string& data_dir) {
  auto text = fsx::ReadFile(statePath(data_dir));
  if (!text) {
    if (text.error().Is(fsx::ErrNotExist)) return std::optional<MigrationState>();
    return Fail(Wrap(text.error(), "read migration state"));
  }
  auto j = nlohmann::json::parse(*text, nullptr, false);
  // With exceptions off, a syntax error yields a discarded value, which is no object either, so
  // this catches both cases.
  if (!j.is_object()) return Fail("read migration state: not a JSON object");
  MigrationState st;
  // value() fills in the default for a missing key but throws when the key holds an incompatible
  // type.
  try {
    st.snapshot = j.value("snapshot", "");
    st.from = j.value("from", std::int64_t{0});
    st.to = j.value("to", std::int64_t{0});
    st.rolled_back = j.value("rolled_back", "");
    const std::string at = j.value("at", "");
    if (!at.empty() && at != kZeroTime) {
      st.at = ParseJSONInstant(at);
      if (!st.at) return Fail("read migration state: bad time in \"at\"");
    }
  } catch (const nlohmann::json::exception&) {
    return Fail("read migration state: a field has the wrong type");
  }
  return std::optional<MigrationState>(std::move(st));
}

Result<void> markRolledBack(const std::string& data_dir, const std::string& name) {
  std::optional<MigrationState> st = TRY(ReadMigrationState(data_dir));
  MigrationState next = st.value_or(MigrationState{});
  // Applying a restore can be repeated after an interruption; the second call finds its name here
  // and writes nothing.
  if (next.rolled_back == name) return {};
  next.rolled_back = name;
  TRY_WRAP(writeState(data_dir, next), "record rollback");
  return {};
}

Result<std::int64_t> SchemaVersionOf(db::Conn& conn) {
  // MAX over no rows is NULL; COALESCE makes that version 0.
  auto row = TRY(conn.QueryRow("SELECT COALESCE(MAX(version_id), 0) FROM goose_db_version WHERE is_applied"));
  return row ? row->Int(0) : 0;
}

Result<std::int64_t> LiveSchemaVersion(const std::string& data_dir) {
  const std::string path = data_dir + "/tavro.db";
  std::error_code ec;
  if (!fs::exists(PathOf(path), ec) || ec) return Fail("read schema version: " + path + " does not exist");
  auto conn =
      TRY_WRAP(db::Conn::OpenReadOnly(PathText(fs::absolute(PathOf(path))), false), "read schema version");
  auto v = TRY_WRAP(SchemaVersionOf(*conn), "read schema version");
  return v;
}

}  // namespace tavro::backup
