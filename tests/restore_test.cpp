// A confirmed restore from the outside: the real binary stopped the hard way
// before its restart and at chosen steps of the next start, then started
// again. The restore folder is filled as a staging leaves it, from a real
// snapshot of the test shop; the confirmation is the backup service's own,
// run on the live database beside the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <zlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "age/age.hpp"
#include "backup/backup.hpp"
#include "backup_fixture.hpp"
#include "db/pool.hpp"
#include "testkit/result.hpp"

namespace tavro::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  std::string out;
  char buf[1 << 16];
  for (int n; f && (n = gzread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  if (f) gzclose(f);
  return out;
}

// Opens the database read-write, as the shop would, so its -wal is read.
std::string Query(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << db;
  sqlite3_busy_timeout(h, 10000);
  sqlite3_stmt* st = nullptr;
  std::string out = "<none>";
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    out = sqlite3_column_text(st, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "NULL";
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

// Each table's row count and the settings, except what the steps after a
// restore change.
std::string Content(const std::string& db) {
  std::string out = Query(db,
                          "SELECT group_concat(key || '=' || value_json, ';') FROM (SELECT * FROM setting "
                          "ORDER BY key)") +
                    "\n";
  const std::string tables =
      Query(db,
            "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE "
            "type = 'table' AND name NOT IN ('session', 'audit_log') ORDER BY name)");
  std::istringstream names(tables);
  for (std::string t; names >> t;) out += t + ":" + Query(db, "SELECT count(*) FROM \"" + t + "\"") + "\n";
  return out;
}

std::string StampOf(std::string at) {  // 2025-03-14T09:30:05Z -> 20250314T093005Z
  std::erase_if(at, [](char c) { return c == '-' || c == ':'; });
  return at;
}

// A shop whose snapshot waits in the restore folder, confirmed by its
// owner, with one sale rung up after the snapshot; the server that did it
// is killed before it restarts.
class Restore : public ::testing::Test {
 protected:
  TempDir dir;
  std::string snapshot;     // the staged snapshot's name
  std::string staged_copy;  // the staged database as it was confirmed
  std::string stamp;        // the marker's time as in the kept files' names
  std::string RestoreFile(const std::string& name) const { return dir.path() + "/restore/" + name; }
  std::string Pre(const std::string& suffix = "") const {
    return dir.path() + "/backups/pre-restore-" + stamp + ".db" + suffix;
  }

  // `staged`: the database to stage instead of the snapshot's; `key`: a
  // recovery key to adopt.
  void Confirmed(const std::string& staged = "", const std::string& key = "") {
    Server s(dir);
    ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
    const std::string owner = CookieOf(s.SetUpShop());
    const Http http = s.http();
    auto product = http.Json("POST", "/api/products", kRice, {{"Cookie", owner}});
    ASSERT_EQ(product.status, 201) << product.body;
    snapshot = s.Backup()["name"];

    const json variant = json::parse(product.body)["variants"][0];
    const json sale{{"lines",
                     {{{"variant_id", variant["id"]},
                       {"sell_unit_id", variant["units"][0]["id"]},
                       {"qty_milli", 1000},
                       {"line_discount_pesewas", 0}}}},
                    {"cart_discount_pesewas", 0},
                    {"payments", {{{"method", "cash"}, {"amount_pesewas", 1500}}}},
                    {"cash_tendered_pesewas", 1500},
                    {"expected_total_pesewas", 1500}};
    auto rung =
        http.Json("POST", "/api/sales", sale.dump(), {{"Cookie", owner}, {"Idempotency-Key", "till-1-1"}});
    ASSERT_EQ(rung.status, 201) << rung.body;

    fs::create_directories(dir.path() + "/restore");
    Spit(RestoreFile("staged.db"), staged.empty() ? Gunzip(dir.path() + "/backups/" + snapshot) : staged);
    json meta = {{"source", snapshot}, {"last_activity_at", "2025-03-14T09:30:05Z"}};
    if (!key.empty()) meta["recovery_key"] = key;
    Spit(RestoreFile("staged.json"), meta.dump());
    staged_copy = dir.path() + "/staged-copy.db";
    fs::copy_file(RestoreFile("staged.db"), staged_copy);

    auto pool = db::Open(DB(dir));
    ASSERT_THAT(pool, testkit::IsOk());
    backup::Service service(**pool, dir.path());
    const std::string owner_id = SqlText(DB(dir), "SELECT id FROM user WHERE role = 'owner'");
    int confirmed = 0;
    auto r = service.ConfirmRestore([&] { ++confirmed; }, owner_id);
    ASSERT_THAT(r, testkit::IsOk());
    EXPECT_EQ(confirmed, 1);
    pool->reset();
    ASSERT_EQ(SqlText(DB(dir),
                      "SELECT count(*) FROM audit_log WHERE action = 'backup.restore_confirmed' AND "
                      "user_id = '" +
                          owner_id + "' AND entity_id = '" + snapshot + "'"),
              "1");

    s.proc().Signal(SIGKILL);
    EXPECT_EQ(s.proc().Wait(), 128 + SIGKILL);
    stamp = StampOf(json::parse(Slurp(RestoreFile("pending.json")))["at"]);
    // The last sale is in the journal, which must travel with the database.
    ASSERT_GT(fs::file_size(DB(dir) + "-wal"), 0u);
  }

  // The restore is finished: the staged database in use, the old one kept
  // with its last sale, everyone signed out, one audit entry, one notice.
  void ExpectFinished() {
    EXPECT_EQ(Content(DB(dir)), Content(staged_copy));
    EXPECT_EQ(Query(DB(dir), "SELECT count(*) FROM sale"), "0");
    EXPECT_EQ(Query(DB(dir), "SELECT count(*) FROM session"), "0");
    EXPECT_EQ(Query(DB(dir),
                    "SELECT count(*) FROM audit_log WHERE action = 'backup.restore_applied' AND "
                    "entity_id = '" +
                        snapshot + "'"),
              "1");
    EXPECT_EQ(Query(Pre(), "SELECT count(*) FROM sale"), "1");
    EXPECT_EQ(Query(Pre(), "PRAGMA integrity_check"), "ok");
    const json notices = Notices(dir.path());
    ASSERT_EQ(notices.size(), 1u) << notices.dump();
    EXPECT_EQ(notices[0]["id"], "restored-" + stamp);
    EXPECT_EQ(notices[0]["kind"], "restored");
    EXPECT_FALSE(fs::exists(dir.path() + "/restore"));
  }
};

TEST_F(Restore, KilledBeforeTheRestartTheNextStartApplies) {
  ASSERT_NO_FATAL_FAILURE(Confirmed());
  // A disk without room for the restored database's first steps: the start
  // stops before anything moves.
  Outcome full = RunToEnd({"serve", "--data-dir", dir.path(), "--port", "0"}, {"TAVRO_TEST_FREE_BYTES=1"});
  EXPECT_EQ(full.code, 1);
  EXPECT_NE(full.err.find("apply restore: not_enough_space"), std::string::npos) << full.err;
  EXPECT_EQ(SqlText(DB(dir), "SELECT count(*) FROM sale"), "1");
  EXPECT_TRUE(fs::exists(RestoreFile("staged.db")));
  EXPECT_TRUE(fs::exists(DB(dir) + "-wal"));

  Server s(dir);
  ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
  ExpectFinished();
  EXPECT_EQ(s.Stop(), 0);
  // The next start finds nothing to do.
  Server again(dir);
  ASSERT_TRUE(again.Ready()) << again.proc().Stderr();
  EXPECT_EQ(again.Stop(), 0);
  ExpectFinished();
}

TEST_F(Restore, KilledBetweenTheDatabaseAndJournalRenamesKeepsThePair) {
  ASSERT_NO_FATAL_FAILURE(Confirmed());
  {
    Server s(dir, {"TAVRO_TEST_CRASH_AT=restore-db-renamed"});
    EXPECT_EQ(s.proc().Wait(), 128 + SIGKILL);
  }
  ASSERT_TRUE(fs::exists(Pre()));
  ASSERT_FALSE(fs::exists(DB(dir)));
  ASSERT_TRUE(fs::exists(DB(dir) + "-wal"));  // still beside where its database was
  Server s(dir);
  ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
  EXPECT_TRUE(fs::exists(Pre("-wal")));
  ExpectFinished();
  EXPECT_EQ(s.Stop(), 0);
}

TEST_F(Restore, KilledInTheStepsAfterTheRestoreFinishesThemOnce) {
  ASSERT_NO_FATAL_FAILURE(Confirmed());
  {
    Server s(dir, {"TAVRO_TEST_CRASH_AT=after-restore-audit"});
    EXPECT_EQ(s.proc().Wait(), 128 + SIGKILL);
  }
  EXPECT_EQ(json::parse(Slurp(RestoreFile("pending.json")))["applied"], true);
  EXPECT_EQ(Notices(dir.path()).size(), 0u);  // "restored" only once the steps are done
  Server s(dir);
  ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
  ExpectFinished();
  EXPECT_EQ(s.Stop(), 0);
}

// A restored database that does not open is set aside; the shop goes on
// with its previous database, journal and backup key, and is told so.
TEST_F(Restore, ARestoredDatabaseThatFailsItsCheckIsUndone) {
  const std::string other_key = age::Generate().String();
  std::string junk(8192, '\0');
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) % 251);
  ASSERT_NO_FATAL_FAILURE(Confirmed(junk, other_key));
  const std::string old_key = Slurp(dir.path() + "/backup.key");
  ASSERT_FALSE(old_key.empty());

  Server s(dir);
  ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
  EXPECT_EQ(Query(DB(dir), "SELECT count(*) FROM sale"), "1");
  EXPECT_EQ(Query(DB(dir), "SELECT count(*) FROM audit_log WHERE action = 'backup.restore_applied'"), "0");
  EXPECT_EQ(Slurp(dir.path() + "/backup.key"), old_key);
  EXPECT_EQ(Names(dir.path() + "/backups", "pre-restore-"), std::vector<std::string>{});
  EXPECT_EQ(Names(dir.path() + "/backups", "backup.key"), std::vector<std::string>{});
  EXPECT_EQ(Slurp(dir.path() + "/tavro.db.restore-failed-" + stamp), junk);
  const json notices = Notices(dir.path());
  ASSERT_EQ(notices.size(), 1u) << notices.dump();
  EXPECT_EQ(notices[0]["kind"], "restore_failed");
  EXPECT_FALSE(fs::exists(dir.path() + "/restore"));
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace
}  // namespace tavro::testing
