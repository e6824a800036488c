#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "backup/internal.hpp"
#include "base/testenv.hpp"
#include "db/conn.hpp"
#include "db/testing.hpp"
#include "db/tx.hpp"
#include "fsx/fsx.hpp"
#include "system/notices.hpp"

namespace tavro::backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const Instant kT0 = Instant(sys_days(year(2025) / 1 / 2) + hours(3) + minutes(4) + seconds(5));

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Gunzip(const std::string& gz) {
  z_stream z{};
  inflateInit2(&z, 31);
  std::string out(1 << 22, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void SetShopName(db::Pool& pool, const std::string& name) {
  ASSERT_TRUE(db::WithTx(pool, [&](db::Conn& c) -> Result<void> {
    TRY(
        c.Exec("INSERT INTO setting (key, value_json, updated_at) VALUES ('shop_name', json_quote(?), '') "
               "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json",
               {name}));
    return {};
  }));
}

class Snapshots : public ::testing::Test {
 protected:
  Snapshots() : clock_(kT0), svc_(t_.pool(), t_.dir().path(), clock_, LocalZone::Fixed(hours(0))) {
    SetShopName(t_.pool(), "Ama's Shop");
  }
  std::string Dir() const { return t_.dir().path() + "/backups"; }
  db::TempDB t_;
  FakeClock clock_;
  Service svc_;
};

TEST_F(Snapshots, CompressedCopyWithSidecarAndDuplicateSkip) {
  auto first = svc_.TakeSnapshot({});
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(first->created);
  EXPECT_EQ(first->snapshot.name, "tavro-20250102T030405Z.db.gz");
  EXPECT_EQ(first->snapshot.at, kT0);
  const std::string path = Dir() + "/" + first->snapshot.name;
  EXPECT_EQ(first->snapshot.size_bytes, static_cast<std::int64_t>(fs::file_size(path)));
  TAVRO_EXPECT_FILE_MODE(path, 0600u);

  // The sidecar is the SHA-256 of the uncompressed copy, which is a database.
  const std::string plain = Gunzip(Slurp(path));
  EXPECT_EQ(plain.substr(0, 15), "SQLite format 3");
  Spit(t_.dir().path() + "/plain.db", plain);
  EXPECT_EQ(Slurp(path + ".sha256"), *FileSHA256(t_.dir().path() + "/plain.db"));

  // Unchanged: the same snapshot, nothing written; a sidecar with a line end
  // still counts as equal.
  Spit(path + ".sha256", Slurp(path + ".sha256") + "\n");
  clock_.Advance(minutes(15));
  auto again = svc_.TakeSnapshot({});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->snapshot.name, first->snapshot.name);
  EXPECT_EQ(again->snapshot.size_bytes, first->snapshot.size_bytes);
  EXPECT_EQ(Names(Dir()), (std::vector<std::string>{first->snapshot.name, first->snapshot.name + ".sha256"}));

  // Without its sidecar the newest counts as different.
  fs::remove(path + ".sha256");
  auto third = svc_.TakeSnapshot({});
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->created);
}

// The folder's modification time set far back: making or removing any file
// in it, a temporary copy too, moves it. None where a folder's time cannot
// be set (the Windows runtime sets only files').
std::optional<fs::file_time_type> Untouched(const std::string& dir) {
  std::error_code ec;
  fs::last_write_time(dir, fs::file_time_type::clock::now() - hours(24 * 365), ec);
  if (ec) return std::nullopt;
  return fs::last_write_time(dir);
}

void ExpectUntouched(const std::string& dir, const std::optional<fs::file_time_type>& since) {
  if (since) {
    EXPECT_EQ(fs::last_write_time(dir), *since) << "a file was made or removed in " << dir;
  }
}

// A tick with nothing changed copies nothing and writes no file, in this
// service and in one built afresh over the same database (as after a
// restart) once it has learned the newest snapshot; every commit is seen,
// one from a connection of nobody's pool too.
TEST_F(Snapshots, NothingChangedWritesNoFileAndEveryCommitIsSeen) {
  auto first = svc_.TakeSnapshot({});
  ASSERT_TRUE(first && first->created);
  const auto before = Untouched(Dir());
  auto again = svc_.TakeSnapshot({});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->snapshot.name, first->snapshot.name);
  ExpectUntouched(Dir(), before);

  Service restarted(t_.pool(), t_.dir().path(), clock_, LocalZone::Fixed(hours(0)));
  ASSERT_TRUE(restarted.LearnNewest({}));
  const auto learned = Untouched(Dir());
  auto after_start = restarted.TakeSnapshot({});
  ASSERT_TRUE(after_start);
  EXPECT_FALSE(after_start->created);
  ExpectUntouched(Dir(), learned);

  {
    auto other = db::Conn::Open(t_.path());
    ASSERT_TRUE(other);
    ASSERT_TRUE(
        (*other)->Exec("UPDATE setting SET value_json = json_quote('Other') WHERE key = 'shop_name'"));
  }
  auto seen = restarted.TakeSnapshot({});
  ASSERT_TRUE(seen) << seen.error().Text();
  EXPECT_TRUE(seen->created);
  // The first service's data version moved too: it copies, and finds the
  // database equal to the new file.
  auto also = svc_.TakeSnapshot({});
  ASSERT_TRUE(also);
  EXPECT_FALSE(also->created);
  EXPECT_EQ(also->snapshot.name, seen->snapshot.name);
}

// A clean close notes the snapshot the closed database equals. The next
// start trusts the note without a copy, so that a stop straight after it
// still finds the database equal, but only while the file and its log are
// as the close left them and the note names the newest snapshot; the note
// is used once.
TEST(CleanClose, NextStartTrustsTheNoteOnlyWhileNothingChanged) {
  using Step = std::function<void(db::TempDB&)>;
  const Step none = [](db::TempDB&) {};
  const Step commit = [](db::TempDB& t) {
    ASSERT_TRUE(db::WithTx(t.pool(), [](db::Conn& c) -> Result<void> {
      TRY(c.Exec("UPDATE setting SET value_json = json_quote('Other') WHERE key = 'shop_name'"));
      return {};
    }));
  };
  struct Case {
    const char* what;
    Step while_closed;
    Step after_open;
    bool changed;
  };
  const Case cases[] = {
      {"nothing", none, none, false},
      // Enough to grow the file, so that the change shows in its size
      // whatever the resolution of the file system's clock.
      {"a commit by another program while closed",
       [](db::TempDB& t) {
         auto other = db::Conn::Open(t.path());
         ASSERT_TRUE(other);
         ASSERT_TRUE((*other)->Exec("UPDATE setting SET value_json = json_quote(?) WHERE key = 'shop_name'",
                                    {std::string(200000, 'x')}));
       },
       none, true},
      {"a commit after the open", none, commit, true},
      {"a newer sidecar",
       [](db::TempDB& t) {
         for (const auto& e : fs::directory_iterator(t.dir().path() + "/backups"))
           if (e.path().extension() == ".sha256") Spit(e.path().string(), std::string(64, '0'));
       },
       none, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db::TempDB t;
    SetShopName(t.pool(), "Ama's Shop");
    FakeClock clock(kT0);
    const std::string dir = t.dir().path();
    const std::string note = dir + "/backups/clean-close.json";
    std::optional<CleanClose> at;
    {
      Service svc(t.pool(), dir, clock, LocalZone::Fixed(hours(0)));
      ASSERT_TRUE(svc.TakeSnapshot({}));
      at = svc.AtClose();
      ASSERT_TRUE(at);
      // Open, the database's log holds the commits: nothing is noted.
      ASSERT_TRUE(NoteCleanClose(dir, *at));
      EXPECT_FALSE(fs::exists(note));
    }
    t.Close();
    ASSERT_TRUE(NoteCleanClose(dir, *at));
    ASSERT_TRUE(fs::exists(note));
    c.while_closed(t);
    t.Reopen();
    c.after_open(t);

    Service next(t.pool(), dir, clock, LocalZone::Fixed(hours(0)));
    std::stop_source stopped;
    stopped.request_stop();
    ASSERT_TRUE(next.LearnNewest(stopped.get_token()));
    EXPECT_FALSE(fs::exists(note));
    // Stopped, a snapshot that needs a copy fails.
    auto quick = next.TakeSnapshot(stopped.get_token());
    if (!c.changed) {
      ASSERT_TRUE(quick) << quick.error().Text();
      EXPECT_FALSE(quick->created);
      continue;
    }
    EXPECT_FALSE(quick);
    clock.Advance(minutes(1));
    auto full = next.TakeSnapshot({});
    ASSERT_TRUE(full) << full.error().Text();
    EXPECT_TRUE(full->created);
  }
}

// A start whose check the note spared reads no snapshot file: the check of
// the file's bytes that the run before made carries over while the file has
// the size and time it had then, and is made afresh once it has not.
TEST(CleanClose, ASparedStartReadsNoSnapshotFile) {
  for (bool touched : {false, true}) {
    SCOPED_TRACE(touched ? "the file's time moved" : "the file as it was");
    db::TempDB t;
    SetShopName(t.pool(), "Ama's Shop");
    FakeClock clock(kT0);
    const std::string dir = t.dir().path();
    std::optional<CleanClose> at;
    std::string path, bytes;
    {
      Service svc(t.pool(), dir, clock, LocalZone::Fixed(hours(0)));
      auto made = svc.TakeSnapshot({});
      ASSERT_TRUE(made);
      ASSERT_TRUE(svc.CheckSnapshot(made->snapshot));
      at = svc.AtClose();
      ASSERT_TRUE(at && at->file_digest);
      path = dir + "/backups/" + made->snapshot.name;
      bytes = Slurp(path);
    }
    t.Close();
    ASSERT_TRUE(NoteCleanClose(dir, *at));
    // Same size and time, other bytes: only a read of the file could tell.
    const auto modified = fs::last_write_time(path);
    Spit(path, std::string(bytes.size(), 'x'));
    fs::last_write_time(path, touched ? modified + seconds(2) : modified);
    t.Reopen();

    Service next(t.pool(), dir, clock, LocalZone::Fixed(hours(0)));
    auto learned = next.LearnNewest({});
    ASSERT_TRUE(learned) << learned.error().Text();
    const auto list = ListSnapshots(dir + "/backups");
    ASSERT_TRUE(list && list->size() == 1);
    auto checked = next.CheckSnapshot(list->front());
    if (touched) {
      ASSERT_FALSE(checked);
      EXPECT_NE(checked.error().Text().find("is damaged"), std::string::npos) << checked.error().Text();
    } else {
      ASSERT_TRUE(checked) << checked.error().Text();
      EXPECT_EQ(*checked, *at->file_digest);
    }
  }
}

// Only while the database still equals the newest snapshot is there a
// clean close to note.
TEST_F(Snapshots, NothingToNoteAfterACommit) {
  ASSERT_TRUE(svc_.TakeSnapshot({}));
  ASSERT_TRUE(svc_.AtClose());
  SetShopName(t_.pool(), "Other");
  EXPECT_FALSE(svc_.AtClose());
}

// The check of a snapshot file gives the digest of its bytes; a file that
// changed since is read again and refused when damaged.
TEST_F(Snapshots, FileCheckIsKnownUntilTheFileChanges) {
  auto made = svc_.TakeSnapshot({});
  ASSERT_TRUE(made);
  const std::string path = Dir() + "/" + made->snapshot.name;
  auto known = svc_.CheckSnapshot(made->snapshot);
  ASSERT_TRUE(known) << known.error().Text();
  EXPECT_EQ(sha256::Hex(*known), sha256::Hex(sha256::Of(Slurp(path))));

  // Cut short: read again and refused.
  const std::string bytes = Slurp(path);
  Spit(path, bytes.substr(0, bytes.size() / 2));
  auto cut = svc_.CheckSnapshot(made->snapshot);
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().Text().find("is damaged"), std::string::npos) << cut.error().Text();
}

// A snapshot is the database as one committed state, the newest commit
// in it: with commits still only in the database's log, with a writer
// committing all the while, and with a reader of an older state keeping
// the log in use (the copy then goes through VACUUM INTO).
TEST_F(Snapshots, HoldsTheNewestCommitWhileOthersWriteAndRead) {
  for (const char* other : {"none", "a writer", "an old reader"}) {
    SCOPED_TRACE(other);
    const std::string mark = std::to_string(Names(Dir()).size());
    SetShopName(t_.pool(), "Before " + mark);
    std::atomic<bool> stop{false};
    std::jthread writer;
    std::unique_ptr<db::Conn> reader;
    if (std::string(other) == "a writer") {
      writer = std::jthread([&] {
        for (int i = 0; !stop; ++i)
          ASSERT_TRUE(db::WithTx(t_.pool(), [&](db::Conn& c) -> Result<void> {
            TRY(
                c.Exec("INSERT INTO setting (key, value_json, updated_at) VALUES ('test_n', ?, '') "
                       "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json",
                       {std::to_string(i)}));
            return {};
          }));
      });
    } else if (std::string(other) == "an old reader") {
      reader = std::move(*db::Conn::Open(t_.path()));
      ASSERT_TRUE(reader->Exec("BEGIN"));
      ASSERT_TRUE(reader->QueryRow("SELECT count(*) FROM setting"));
    }
    SetShopName(t_.pool(), "Mark " + mark);  // not yet in the database file itself
    clock_.Advance(minutes(15));
    auto made = svc_.TakeSnapshot({});
    stop = true;
    if (writer.joinable()) writer.join();
    ASSERT_TRUE(made) << made.error().Text();
    ASSERT_TRUE(made->created);
    const std::string path = Dir() + "/" + made->snapshot.name;
    const std::string plain = Gunzip(Slurp(path));
    EXPECT_EQ(sha256::Hex(sha256::Of(plain)), Slurp(path + ".sha256"));
    const std::string copy = t_.dir().path() + "/plain-" + mark + ".db";
    Spit(copy, plain);
    auto opened = db::Conn::OpenReadOnly(copy, true);
    ASSERT_TRUE(opened) << opened.error().Text();
    auto check = (*opened)->QueryRow("PRAGMA integrity_check");
    ASSERT_TRUE(check && *check);
    EXPECT_EQ((*check)->Text(0), "ok");
    auto name =
        (*opened)->QueryRow("SELECT json_extract(value_json, '$') FROM setting WHERE key = 'shop_name'");
    ASSERT_TRUE(name && *name);
    EXPECT_EQ((*name)->Text(0), "Mark " + mark);
    // A copy of its own, not a database in write-ahead-log mode.
    EXPECT_EQ(plain[18], 1);
    EXPECT_EQ(plain[19], 1);
  }
}

TEST_F(Snapshots, NamesAlwaysIncrease) {
  ASSERT_TRUE(svc_.TakeSnapshot({}));
  SetShopName(t_.pool(), "B");
  auto same_second = svc_.TakeSnapshot({});
  ASSERT_TRUE(same_second);
  EXPECT_EQ(same_second->snapshot.name, "tavro-20250102T030406Z.db.gz");
  SetShopName(t_.pool(), "C");
  clock_.Set(kT0 - hours(1));  // the clock set back
  auto back = svc_.TakeSnapshot({});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->snapshot.name, "tavro-20250102T030407Z.db.gz");
}

// A snapshot killed half-way leaves its temporary copies behind, and SQLite
// leaves the copy's own journal beside it; the next snapshot clears them all
// and nothing else.
TEST_F(Snapshots, ClearsWhatAKilledSnapshotLeft) {
  fs::create_directories(Dir());
  const std::vector<std::string> left = {"gzip-abc.tmp",           "vacuum-abc.tmp",
                                         "vacuum-abc.tmp-journal", "vacuum-def.tmp-journal",
                                         "vacuum-abc.tmp-wal",     "vacuum-abc.tmp-shm"};
  const std::vector<std::string> kept = {"notes.tmp.txt", "pre-restore-20250101T000000Z.db-journal"};
  for (const auto& n : left) Spit(Dir() + "/" + n, "x");
  for (const auto& n : kept) Spit(Dir() + "/" + n, "x");
  auto made = svc_.TakeSnapshot({});
  ASSERT_TRUE(made) << made.error().Text();
  std::vector<std::string> want = kept;
  want.push_back(made->snapshot.name);
  want.push_back(made->snapshot.name + ".sha256");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(Dir()), want);
}

TEST_F(Snapshots, FailedCopyLeavesNothingAndShowsInStatus) {
  std::stop_source cancelled;
  cancelled.request_stop();
  auto made = svc_.TakeSnapshot(cancelled.get_token());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Text().rfind("snapshot: copy database: ", 0), 0u) << made.error().Text();
  EXPECT_EQ(Names(Dir()), std::vector<std::string>{});
  EXPECT_EQ(svc_.GetStatus().last_error, made.error().Text());
  EXPECT_FALSE(svc_.GetStatus().last_snapshot_at);

  ASSERT_TRUE(svc_.TakeSnapshot({}));
  EXPECT_EQ(svc_.GetStatus().last_error, "");
  EXPECT_EQ(svc_.GetStatus().last_snapshot_at, kT0);
}

TEST_F(Snapshots, ListingTakesOnlySnapshotFiles) {
  EXPECT_TRUE(ListSnapshots(Dir())->empty());  // no folder yet
  fs::create_directories(Dir() + "/tavro-20250101T000000Z.db.gz");
  for (const char* n :
       {"tavro-x.db.gz", "pre-migrate-20250101T000000Z.db.gz", "tavro-20250101T000001Z.db.gz.sha256",
        "gzip-abc.tmp", "vacuum-abc.tmp", "tavro-20251301T000000Z.db.gz", "tavro-20250101T000002Z.db.gz"})
    Spit(Dir() + "/" + n, "x");
  auto list = ListSnapshots(Dir());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "tavro-20250101T000002Z.db.gz");
}

// Retention over a table of file names and times, with the local zone two
// hours ahead of UTC.
TEST(Retention, KeepsNewestPerDayAndBoundsTheOtherKinds) {
  db::TempDB t;
  const Instant now = Instant(sys_days(year(2025) / 3 / 31) + hours(10));
  FakeClock clock(now);
  const LocalZone zone = LocalZone::Fixed(hours(2));
  Service svc(t.pool(), t.dir().path(), clock, zone);
  const std::string dir = t.dir().path() + "/backups";
  fs::create_directories(dir);
  auto put = [&](const std::string& name) {
    Spit(dir + "/" + name, "x");
    Spit(dir + "/" + name + ".sha256", "x");
  };
  // 50 snapshots of today, 10 minutes apart; with the new one, 48 of these
  // 51 stay (today's newest is among them).
  for (int i = 0; i < 50; ++i) put(SnapshotName(now - minutes(10 * i)));
  // Local days: 23:30 and 00:30 local are two days although both are on one
  // UTC date (21:30 and 22:30 UTC of March 10).
  put(SnapshotName(Instant(sys_days(year(2025) / 3 / 10) + hours(21) + minutes(30))));
  put(SnapshotName(Instant(sys_days(year(2025) / 3 / 10) + hours(22) + minutes(30))));
  put(SnapshotName(Instant(sys_days(year(2025) / 3 / 10) + hours(21))));  // older on the same local day
  // The cut-off: local midnight of March 2 (29 days before March 31) is
  // 22:00 UTC on March 1; a second earlier falls before it.
  put(SnapshotName(Instant(sys_days(year(2025) / 3 / 1) + hours(22))));
  put(SnapshotName(Instant(sys_days(year(2025) / 3 / 1) + hours(22) - seconds(1))));
  // Seven pre-restore copies with journals, four pre-migration snapshots, a
  // kept key, a damaged set and a file of no kind.
  for (int d = 1; d <= 7; ++d) {
    const std::string n = "pre-restore-2025010" + std::to_string(d) + "T000000Z.db";
    Spit(dir + "/" + n, "x");
    Spit(dir + "/" + n + "-wal", "x");
  }
  for (int d = 1; d <= 4; ++d) put("pre-migrate-2025010" + std::to_string(d) + "T000000Z.db.gz");
  Spit(dir + "/backup.key.pre-restore-20250101T000000Z", "k");
  Spit(dir + "/notes.txt", "n");

  ASSERT_TRUE(svc.TakeSnapshot({}));  // a new file, so pruning runs
  const auto names = Names(dir);
  auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  auto list = *ListSnapshots(dir);
  // 48 newest (the new one included) + March 10 twice + March 2.
  EXPECT_EQ(list.size(), 51u);
  EXPECT_TRUE(has("tavro-20250310T213000Z.db.gz"));
  EXPECT_TRUE(has("tavro-20250310T223000Z.db.gz"));
  EXPECT_FALSE(has("tavro-20250310T210000Z.db.gz"));
  EXPECT_FALSE(has("tavro-20250310T210000Z.db.gz.sha256"));
  EXPECT_TRUE(has("tavro-20250301T220000Z.db.gz"));
  EXPECT_FALSE(has("tavro-20250301T215959Z.db.gz"));
  EXPECT_FALSE(has("pre-restore-20250101T000000Z.db"));
  EXPECT_FALSE(has("pre-restore-20250102T000000Z.db-wal"));
  EXPECT_TRUE(has("pre-restore-20250103T000000Z.db"));
  EXPECT_TRUE(has("pre-restore-20250103T000000Z.db-wal"));
  EXPECT_FALSE(has("pre-migrate-20250101T000000Z.db.gz"));
  EXPECT_FALSE(has("pre-migrate-20250101T000000Z.db.gz.sha256"));
  EXPECT_TRUE(has("pre-migrate-20250102T000000Z.db.gz"));
  EXPECT_TRUE(has("backup.key.pre-restore-20250101T000000Z"));
  EXPECT_TRUE(has("notes.txt"));
}

TEST(PreMigrate, SnapshotAndStateBeforeMigrating) {
  db::TempDB t;
  FakeClock clock(kT0);
  Service svc(t.pool(), t.dir().path(), clock);
  auto first = svc.SnapshotPreMigrate({}, 5, 6);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(fs::path(*first).filename(), "pre-migrate-20250102T030405Z.db.gz");
  EXPECT_TRUE(fs::exists(*first + ".sha256"));
  EXPECT_EQ(
      Slurp(t.dir().path() + "/migration-state.json"),
      R"({"snapshot":"pre-migrate-20250102T030405Z.db.gz","from":5,"to":6,"at":"2025-01-02T03:04:05Z"})");
  EXPECT_TRUE(ListSnapshots(svc.Dir())->empty());  // not a regular snapshot

  auto second = svc.SnapshotPreMigrate({}, 5, 6);
  ASSERT_TRUE(second);
  EXPECT_EQ(fs::path(*second).filename(), "pre-migrate-20250102T030406Z.db.gz");

  ASSERT_TRUE(markRolledBack(t.dir().path(), "pre-migrate-20250102T030406Z.db.gz"));
  auto st = ReadMigrationState(t.dir().path());
  ASSERT_TRUE(st && *st);
  EXPECT_EQ((*st)->rolled_back, "pre-migrate-20250102T030406Z.db.gz");
  EXPECT_EQ((*st)->from, 5);

  EXPECT_EQ(*LiveSchemaVersion(t.dir().path()), *db::NewestMigration());
  TempDir empty;
  EXPECT_FALSE(LiveSchemaVersion(empty.path()));
}

// Databases from a backup: what the checks refuse.
TEST(Validate, RefusesWhatIsNotAGoodBackup) {
  struct Case {
    const char* name;
    std::function<void(db::Conn&)> spoil;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"good", [](db::Conn&) {}, ""},
      {"no shop name", [](db::Conn& c) { (void)c.Exec("DELETE FROM setting WHERE key = 'shop_name'"); },
       "not_a_backup"},
      {"newer",
       [](db::Conn& c) {
         (void)c.Exec("INSERT INTO goose_db_version (version_id, is_applied) VALUES (99, 1)");
       },
       "newer_backup"},
      {"extra trigger",
       [](db::Conn& c) {
         (void)c.ExecScript("CREATE TRIGGER t AFTER INSERT ON setting BEGIN DELETE FROM user; END;");
       },
       "not_a_backup"},
      {"extra view", [](db::Conn& c) { (void)c.ExecScript("CREATE VIEW v AS SELECT 1;"); }, "not_a_backup"},
      {"no settings table", [](db::Conn& c) { (void)c.ExecScript("DROP TABLE setting;"); }, "not_a_backup"},
  };
  for (const Case& tc : cases) {
    db::TempDB t;
    SetShopName(t.pool(), "Shop");
    {
      auto lease = t.pool().Borrow();
      tc.spoil(**lease);
    }
    t.Close();
    auto got = validateStaged(t.path());
    if (std::string(tc.code).empty()) {
      ASSERT_TRUE(got) << tc.name << ": " << got.error().Text();
      EXPECT_EQ(got->shop_name, "Shop");
      EXPECT_FALSE(got->last_activity_at);
      continue;
    }
    ASSERT_FALSE(got) << tc.name;
    ASSERT_TRUE(got.error().App()) << tc.name << ": " << got.error().Text();
    EXPECT_EQ(got.error().App()->code, tc.code) << tc.name;
    EXPECT_EQ(got.error().Is(ErrNoShopName), std::string(tc.name) == "no shop name") << tc.name;
  }
}

TEST(Gunzip, StreamsThatAreNotWholeBackups) {
  TempDir dir;
  auto run = [&](const std::string& bytes) {
    Spit(dir.File("in"), bytes);
    std::FILE* f = std::fopen(dir.File("in").c_str(), "rb");
    auto r = gunzipTo({}, dir.File("out"), FileReader(f), 1000);
    std::fclose(f);
    return r;
  };
  auto code = [](const Result<void>& r) { return r ? std::string("ok") : r.error().App()->code; };
  std::string big(2000, 'a');
  uLongf n = compressBound(2000) + 32;
  std::string gz(n, '\0');
  // A gzip stream of 2000 bytes, made with the gzip wrapper.
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(big.data());
  z.avail_in = 2000;
  z.next_out = reinterpret_cast<Bytef*>(gz.data());
  z.avail_out = static_cast<uInt>(gz.size());
  deflate(&z, Z_FINISH);
  gz.resize(z.total_out);
  deflateEnd(&z);

  EXPECT_EQ(code(run("")), "not_a_backup");
  EXPECT_EQ(code(run("\x1f")), "not_a_backup");
  EXPECT_EQ(code(run("PK\x03\x04")), "not_a_backup");
  EXPECT_EQ(code(run(gz.substr(0, gz.size() / 2))), "damaged_backup");
  EXPECT_EQ(code(run(gz)), "upload_too_large");  // 2000 bytes out, cap 1000
  Spit(dir.File("in"), gz);
  std::FILE* f = std::fopen(dir.File("in").c_str(), "rb");
  ASSERT_TRUE(gunzipTo({}, dir.File("out"), FileReader(f), 2000));
  std::fclose(f);
  EXPECT_EQ(Slurp(dir.File("out")), big);
}

}  // namespace
}  // namespace tavro::backup
