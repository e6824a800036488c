// Snapshots and damaged-database recovery from the outside: the real binary,
// stopped the hard way at chosen points, and started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "backup_fixture.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"

namespace tavro::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Junk() {
  std::string junk(8192, '\0');
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) % 251);
  return junk;
}

// A shop with three snapshots; the setting `test_mark` tells them apart.
void ShopWithThreeSnapshots(const TempDir& dir, std::vector<std::string>& names) {
  Server s(dir);
  ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
  ASSERT_EQ(s.SetUpShop().status, 201);
  for (int i = 1; i <= 3; ++i) {
    Sql(DB(dir), "INSERT INTO setting (key, value_json, updated_at) VALUES ('test_mark', '" +
                     std::to_string(i) +
                     "', '') ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json");
    json made = s.Backup();
    ASSERT_TRUE(made["created"].get<bool>());
    names.push_back(made["name"]);
  }
  ASSERT_EQ(s.Stop(), 0);
  ASSERT_EQ(Names(dir.path() + "/backups", "tavro-").size(), 6u);  // nothing new at shutdown
}

TEST(Recovery, DamagedDatabaseComesBackFromTheNewestGoodSnapshot) {
  TempDir dir;
  std::vector<std::string> names;
  ASSERT_NO_FATAL_FAILURE(ShopWithThreeSnapshots(dir, names));
  ASSERT_EQ(SqlText(DB(dir), "SELECT count(*) FROM session"), "1");
  const std::string newest = dir.path() + "/backups/" + names[2];
  const std::string whole = Slurp(newest);
  Spit(newest, whole.substr(0, whole.size() / 2));
  Spit(DB(dir), Junk());

  {
    Server s(dir);
    ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
    EXPECT_NE(s.proc().Stderr().find("snapshot unusable for recovery"), std::string::npos);
    ASSERT_EQ(s.Stop(), 0);
  }
  EXPECT_EQ(SqlText(DB(dir), "SELECT value_json FROM setting WHERE key = 'test_mark'"), "2");
  EXPECT_EQ(SqlText(DB(dir), "SELECT count(*) FROM session"), "0");
  EXPECT_EQ(SqlText(DB(dir), "SELECT count(*) FROM audit_log WHERE action = 'backup.auto_restored'"), "1");
  auto damaged = Names(dir.path(), "tavro.db.damaged-");
  std::erase_if(damaged, [](const std::string& n) { return n.ends_with("-wal") || n.ends_with("-shm"); });
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(Slurp(dir.path() + "/" + damaged[0]), Junk());
  const json notices = Notices(dir.path());
  ASSERT_EQ(notices.size(), 1u) << notices.dump();
  EXPECT_EQ(notices[0]["kind"], "auto_restored");
  const std::string stamp = names[1].substr(6, 16);
  EXPECT_EQ(notices[0]["id"], "auto-restored-" + stamp);
  EXPECT_FALSE(fs::exists(dir.path() + "/tavro.db.recovery.json"));
  EXPECT_FALSE(fs::exists(dir.path() + "/tavro.db.restoring"));
}

TEST(Recovery, NoGoodSnapshotIsFatalAndKeepsOneDamagedSet) {
  TempDir dir;
  Spit(DB(dir), Junk());
  for (int start = 0; start < 2; ++start) {
    Outcome o = RunToEnd({"serve", "--data-dir", dir.path(), "--port", "0"});
    EXPECT_EQ(o.code, 4) << o.err;
    EXPECT_NE(o.err.find("TAVRO_FATAL Tavro's data is damaged and no good backup was found. Do not delete "
                         "anything. Contact support.\n"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(fs::exists(DB(dir)));
    const auto sets = Names(dir.path(), "tavro.db.damaged-");
    ASSERT_EQ(sets.size(), 1u) << start;
    EXPECT_EQ(Slurp(dir.path() + "/" + sets[0]), Junk());
  }
}

TEST(Recovery, StartKilledAfterTheMarkerIsFinishedByTheNextStart) {
  TempDir dir;
  std::vector<std::string> names;
  ASSERT_NO_FATAL_FAILURE(ShopWithThreeSnapshots(dir, names));
  Spit(DB(dir), Junk());
  {
    Server s(dir, {"TAVRO_TEST_CRASH_AT=recovery-marker"});
    EXPECT_EQ(s.proc().Wait(), 128 + SIGKILL);
  }
  ASSERT_TRUE(fs::exists(dir.path() + "/tavro.db.recovery.json"));
  EXPECT_EQ(Slurp(DB(dir)), Junk());  // nothing swapped yet
  {
    Server s(dir);
    ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
    ASSERT_EQ(s.Stop(), 0);
  }
  EXPECT_EQ(SqlText(DB(dir), "SELECT value_json FROM setting WHERE key = 'test_mark'"), "3");
  EXPECT_EQ(SqlText(DB(dir), "SELECT count(*) FROM session"), "0");
  EXPECT_EQ(Notices(dir.path()).size(), 1u);
  EXPECT_FALSE(fs::exists(dir.path() + "/tavro.db.recovery.json"));
  EXPECT_EQ(Names(dir.path(), "tavro.db.damaged-").size(), 1u);
}

// A file named far ahead of the clock (junk, or a snapshot taken while the
// clock was wrong) is listed as it is, but the next names follow the clock,
// the status shows the newest snapshot the clock can believe, and a
// recovery that has only such a snapshot left dates its notice by the
// clock, not by the name.
TEST(Snapshots, ANameFarAheadOfTheClockLeadsNoOtherTime) {
  TempDir dir;
  const std::string backups = dir.path() + "/backups/";
  const std::string junk = "tavro-20991231T235959Z.db.gz";
  std::string first, second;
  {
    Server s(dir);
    ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
    const std::string owner = CookieOf(s.SetUpShop());
    fs::create_directories(backups);
    Spit(backups + junk, Junk());
    first = s.Backup()["name"];
    Sql(DB(dir), "INSERT INTO setting (key, value_json, updated_at) VALUES ('test_mark', '2', '')");
    const json made = s.Backup();
    ASSERT_TRUE(made["created"].get<bool>());
    second = made["name"];
    EXPECT_LT(first, second);
    EXPECT_LT(second, "tavro-20991231") << "pushed past the junk";

    const json list = json::parse(s.http().Get("/api/backup/snapshots", {{"Cookie", owner}}).body);
    ASSERT_GE(list.size(), 3u) << list.dump();
    EXPECT_EQ(list[0]["name"], junk);
    EXPECT_EQ(list[0]["at"], "2099-12-31T23:59:59Z");
    EXPECT_EQ(list[1]["name"], second);
    const json status = json::parse(s.http().Get("/api/backup/status", {{"Cookie", owner}}).body);
    EXPECT_EQ(status["last_snapshot_at"], list[1]["at"]);
    ASSERT_EQ(s.Stop(), 0);
  }

  // Only the junk and a good snapshot named in the future are left.
  const std::string ahead = "tavro-20991230T000000Z.db.gz";
  fs::rename(backups + second, backups + ahead);
  fs::rename(backups + second + ".sha256", backups + ahead + ".sha256");
  for (const std::string& name : Names(backups, "tavro-"))
    if (!name.starts_with("tavro-2099")) fs::remove(backups + name);
  Spit(DB(dir), Junk());
  {
    Server s(dir);
    ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
    ASSERT_EQ(s.Stop(), 0);
  }
  EXPECT_EQ(SqlText(DB(dir), "SELECT value_json FROM setting WHERE key = 'test_mark'"), "2");
  const json notices = Notices(dir.path());
  ASSERT_EQ(notices.size(), 1u) << notices.dump();
  const std::string id = notices[0]["id"], message = notices[0]["message"];
  EXPECT_FALSE(id.starts_with("auto-restored-2099")) << id;
  EXPECT_EQ(message.find("2099"), std::string::npos) << message;
}

// A snapshot stopped while copying or compressing leaves only temporary
// files, which are never listed, never used for a recovery, and swept by
// the next snapshot.
TEST(Snapshots, KilledMidwayLeavesNothingUsable) {
  for (const char* point : {"snapshot-vacuum", "snapshot-compress"}) {
    SCOPED_TRACE(point);
    TempDir dir;
    {
      Server s(dir, {std::string("TAVRO_TEST_CRASH_AT=") + point});
      ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
      ASSERT_EQ(s.SetUpShop().status, 201);
      s.proc().Signal(SIGTERM);  // the shutdown snapshot runs into the crash point
      EXPECT_EQ(s.proc().Wait(), 128 + SIGKILL);
    }
    const auto left = Names(dir.path() + "/backups");
    ASSERT_FALSE(left.empty());
    for (const auto& n : left) EXPECT_TRUE(n.ends_with(".tmp")) << n;

    // Not used: a damaged database finds no snapshot to come back from.
    const std::string good = Slurp(DB(dir));
    fs::remove(DB(dir) + "-wal");
    fs::remove(DB(dir) + "-shm");
    Spit(DB(dir), Junk());
    EXPECT_EQ(RunToEnd({"serve", "--data-dir", dir.path(), "--port", "0"}).code, 4);

    // A fresh folder: the first snapshot sweeps the leftovers; the second,
    // with nothing changed, is the same one.
    TempDir fresh;
    fs::create_directories(fresh.path() + "/backups");
    for (const auto& n : left) fs::copy_file(dir.path() + "/backups/" + n, fresh.path() + "/backups/" + n);
    Server s(fresh);
    ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
    json first = s.Backup();
    EXPECT_TRUE(first["created"].get<bool>());
    json second = s.Backup();
    EXPECT_FALSE(second["created"].get<bool>());
    EXPECT_EQ(second["name"], first["name"]);
    EXPECT_EQ(Names(fresh.path() + "/backups"),
              (std::vector<std::string>{first["name"], first["name"].get<std::string>() + ".sha256"}));
    EXPECT_EQ(s.Stop(), 0);
  }
}

// A shutdown that comes while the start's check of the newest snapshot is
// still copying the database does not wait for that copy: the check gives
// way and leaves no copy behind, and the shutdown's own snapshot decides
// afresh, with no new file for a database equal to the newest snapshot and
// a new one, true to its sidecar, for one that changed while stopped.
TEST(Snapshots, AShutdownRightAfterAStartCutsTheStartsCheckShort) {
  TempDir dir;
  // A shop set up and stopped, then given audit entries under random keys
  // while stopped: enough pages (about 100 MB) that the copy is still under
  // way when the signal that follows the check's first line arrives. The
  // build makes it once (tests/fixtures/audit_shop.py); each run copies it.
  fs::copy(TAVRO_AUDIT_SHOP, dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  ASSERT_EQ(SqlText(DB(dir), "SELECT count(*) FROM audit_log WHERE action = 'test.bulk'"), "600000");
  std::string newest;
  {
    Server s(dir);
    ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
    json made = s.Backup();
    ASSERT_TRUE(made["created"].get<bool>());
    newest = made["name"];
    ASSERT_EQ(s.Stop(), 0);
  }
  const std::string backups = dir.path() + "/backups";
  // A clean close noted the snapshot the database equals: the next start
  // needs no copy to know it, and a stop straight after finds nothing new
  // to keep.
  ASSERT_TRUE(fs::exists(backups + "/clean-close.json"));
  {
    const std::vector<std::string> before = Names(backups, "tavro-");
    Server s(dir);
    ASSERT_TRUE(s.proc().WaitStderr("snapshot check spared")) << s.proc().Stderr();
    s.proc().Signal(SIGTERM);
    EXPECT_EQ(s.proc().Wait(), 0);
    EXPECT_EQ(s.proc().Stderr().find("snapshot check began"), std::string::npos) << s.proc().Stderr();
    EXPECT_EQ(Names(backups, "tavro-"), before);
  }
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed while stopped" : "unchanged");
    // As after a run that ended without a clean close.
    fs::remove(backups + "/clean-close.json");
    if (changed) {
      Sql(DB(dir),
          "INSERT INTO setting (key, value_json, updated_at) VALUES ('test_mark', '1', '') "
          "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json");
    }
    const std::vector<std::string> before = Names(backups, "tavro-");
    Server s(dir);
    ASSERT_TRUE(s.proc().WaitStderr("snapshot check began")) << s.proc().Stderr();
    s.proc().Signal(SIGTERM);
    // The bound only keeps a hang from holding the run; the shutdown's end
    // and its log are what is checked.
    EXPECT_EQ(s.proc().Wait(), 0);
    EXPECT_NE(s.proc().Stderr().find("snapshot check cut short"), std::string::npos) << s.proc().Stderr();
    for (const std::string& n : Names(backups)) EXPECT_FALSE(n.ends_with(".tmp")) << n;
    const std::vector<std::string> snapshots = Names(backups, "tavro-");
    if (!changed) {
      EXPECT_EQ(snapshots, before);
      EXPECT_EQ(snapshots[snapshots.size() - 2], newest);
      continue;
    }
    ASSERT_EQ(snapshots.size(), before.size() + 2);
    const std::string made = snapshots[snapshots.size() - 2];
    EXPECT_GT(made, newest);
    EXPECT_EQ(Output("gzip -dc '" + backups + "/" + made + "' | sha256sum | cut -d' ' -f1"),
              Output("cat '" + backups + "/" + made + ".sha256'"));
    EXPECT_NE(Slurp(backups + "/" + made + ".sha256"), Slurp(backups + "/" + newest + ".sha256"));
  }
}

TEST(BackupRoutes, SnapshotNowStatusAndListingByRole) {
  TempDir dir;
  Server s(dir);
  ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
  const Http http = s.http();
  const std::string owner = CookieOf(s.SetUpShop());
  const std::string manager = SignIn(http, owner, "Esi", "manager");
  const std::string cashier = SignIn(http, owner, "Kofi", "cashier");

  auto empty = http.Get("/api/backup/snapshots", {{"Cookie", owner}});
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(json::parse(empty.body), json::array());
  auto status = json::parse(http.Get("/api/backup/status", {{"Cookie", manager}}).body);
  EXPECT_TRUE(status["last_snapshot_at"].is_null());
  EXPECT_EQ(status["cloud"]["enabled"], false);

  auto now = http.Json("POST", "/api/backup/now", "", {{"Cookie", manager}});
  ASSERT_EQ(now.status, 200) << now.body;
  const json made = json::parse(now.body);
  EXPECT_TRUE(made["created"].get<bool>());
  const json list = json::parse(http.Get("/api/backup/snapshots", {{"Cookie", owner}}).body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], made["snapshot"]);
  status = json::parse(http.Get("/api/backup/status", {{"Cookie", owner}}).body);
  EXPECT_EQ(status["last_snapshot_at"], made["snapshot"]["at"]);
  EXPECT_EQ(status["last_error"], "");

  EXPECT_EQ(http.Get("/api/backup/snapshots", {{"Cookie", manager}}).status, 403);
  EXPECT_EQ(http.Json("POST", "/api/backup/now", "", {{"Cookie", cashier}}).status, 403);
  EXPECT_EQ(http.Get("/api/backup/status", {{"Cookie", cashier}}).status, 403);
  EXPECT_EQ(http.Get("/api/backup/status").status, 401);
  EXPECT_EQ(s.Stop(), 0);
}

// An existing shop at schema version 5: the pre-migration snapshot and the
// state file exist before the first migration statement runs.
TEST(PreMigrate, SnapshotAndStateComeBeforeTheMigration) {
  TempDir dir;
  {
    auto pool = db::Open(DB(dir));
    ASSERT_TRUE(pool);
    auto ms = db::LoadMigrations();
    ASSERT_TRUE(ms);
    std::erase_if(*ms, [](const db::Migration& m) { return m.version > 5; });
    ASSERT_TRUE(db::MigrateWith(**pool, *ms));
  }
  Sql(DB(dir),
      "INSERT INTO user (id, name, role, pin_hash, created_at) VALUES ('u1', 'Ama', 'owner', 'x', "
      "'2025-01-01T00:00:00.000000Z')");
  {
    Server s(dir, {"TAVRO_TEST_CRASH_AT=before-migrate"});
    EXPECT_EQ(s.proc().Wait(), 128 + SIGKILL) << s.proc().Stderr();
  }
  EXPECT_EQ(SqlText(DB(dir), "SELECT MAX(version_id) FROM goose_db_version"), "5");
  const json state = json::parse(Slurp(dir.path() + "/migration-state.json"));
  EXPECT_EQ(state["from"], 5);
  const long newest = db::NewestMigration().value_or(0);
  EXPECT_EQ(state["to"], newest);
  const std::string snap = state["snapshot"];
  EXPECT_TRUE(snap.starts_with("pre-migrate-")) << snap;
  EXPECT_TRUE(fs::exists(dir.path() + "/backups/" + snap));
  EXPECT_TRUE(fs::exists(dir.path() + "/backups/" + snap + ".sha256"));

  // The next start migrates (with a second pre-migration snapshot).
  Server s(dir);
  ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
  EXPECT_EQ(s.Stop(), 0);
  EXPECT_EQ(SqlText(DB(dir), "SELECT MAX(version_id) FROM goose_db_version"), std::to_string(newest));
  EXPECT_EQ(Names(dir.path() + "/backups", "pre-migrate-").size(), 4u);
}

}  // namespace
}  // namespace tavro::testing
