/*
 * Tests a database restore from confirmation to its end, on real files in temporary folders.
 * Confirming a staged database writes pending.json, ApplyPending swaps the database in and marks
 * it applied, and then FinishRestore or RevertRestore removes the restore folder. The steps share
 * state through files in the data folder, so a test can forge an interrupted run by writing,
 * renaming or removing files before the next call. Confirm needs a working database because a
 * confirmation writes an audit row; the Folder tests call the free functions on plain bytes. The
 * fake clock starts at kT0, which makes file names and times predictable.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "backup/internal.hpp"
#include "base/testenv.hpp"
#include "db/testing.hpp"
#include "db/tx.hpp"
#include "fsx/fsx.hpp"
#include "system/notices.hpp"

namespace tavro::backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;

// The quarter second is there to be cut off: the marker's time and the file names use whole
// seconds (09:30:05), while the last activity keeps its fraction (09:30:05.25).
const Instant kT0 =
    Instant(sys_days(year(2025) / 3 / 14) + hours(9) + minutes(30) + seconds(5)) + milliseconds(250);
// kT0 cut to the second, in the form used in file names. It must change together with kT0.
constexpr const char* kStamp = "20250314T093005Z";

// Makes the parent folders first, so a test can write into backups/ or the restore folder before
// any other step has created them. The stream is a temporary, closed at the end of the statement,
// so the bytes are there for the next call.
void Spit(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A failed read becomes the text "<missing>", so a comparison fails with a readable message
// instead of stopping on an empty result.
std::string Slurp(const std::string& path) { return fsx::ReadFile(path).value_or("<missing>"); }

// When there is no marker, "<missing>" is not JSON and the parse throws, which fails the test.
json Marker(const std::string& dir) { return json::parse(Slurp(RestoreDir(dir) + "/pending.json")); }

// A data folder with a live database and a staged one, both plain bytes:
// the file steps do not look inside them.
struct Folder {
  TempDir dir;
  FakeClock clock{kT0};
  std::string File(const std::string& name) const { return dir.File(name); }
  std::string Restore(const std::string& name) const { return RestoreDir(dir.path()) + "/" + name; }
  // Leaves a staged database and its record but no marker, which is the state before the owner
  // confirms.
  void Stage(const std::string& recovery_key = "", const std::string& source = "file") {
    Spit(Restore("staged.db"), "restored");
    Spit(Restore("staged.json"), EncodeStagedMeta({.source = source,
                                                   .recovery_key = recovery_key,
                                                   .last_activity_at = kT0 - hours(1),
                                                   .staged_id = "st-1"}));
  }
  // Writes the marker directly instead of going through ConfirmRestore, so there is no audit row
  // and no search for a free second. The time is kT0's second even if that name is already taken,
  // which the tests for taken names rely on.
  void Pending(const std::string& recovery_key = "", const std::string& source = "file") {
    Stage(recovery_key, source);
    PendingMarker m;
    m.recovery_key = recovery_key;
    m.source = source;
    m.at = floor<seconds>(kT0);
    m.last_activity_at = kT0 - hours(1);
    // A failed ASSERT returns from this helper only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(WritePendingMarker(dir.path(), m));
  }
  // The three files have different contents, so a test can tell which one ended up where.
  void Live() {
    Spit(File("tavro.db"), "old");
    Spit(File("tavro.db-wal"), "old wal");
    Spit(File("tavro.db-shm"), "shm");
  }
  // The pre-restore copy for kT0's second. A suffix such as "-wal" gives the journal kept beside
  // it.
  std::string Pre(const std::string& suffix = "") const {
    return File(std::string("backups/pre-restore-") + kStamp + ".db" + suffix);
  }
};

// The service is built from the database and the clock, so both must be declared before it:
// members are initialised in the order of declaration.
class Confirm : public ::testing::Test {
 protected:
  db::TempDB t;
  FakeClock clock{kT0};
  Service svc{t.pool(), t.dir().path(), clock};
  std::string Restore(const std::string& name) const { return RestoreDir(t.dir().path()) + "/" + name; }
  // Gives one line per audit row, in order of insertion. The COALESCE is needed because in SQL
  // joining NULL to a text gives NULL, which would lose the whole line for a row without a user.
  std::string Audit() {
    auto rows = t.pool().Read([](db::Conn& c) {
      return c.Query(
          "SELECT COALESCE(user_id, 'NULL') || ' ' || action || ' ' || entity || ' ' || entity_id || ' ' || "
          "created_at FROM audit_log ORDER BY rowid");
    });
    std::string out;
    for (const auto& r : *rows) out += r.Text(0) + "\n";
    return out;
  }
};

TEST_F(Confirm, NeedsTheStagedDatabaseAndItsRecord) {
  int calls = 0;
  const auto count = [&] { ++calls; };
  // The empty string stands for neither file; the other two passes provide just one of the pair.
  // The folder is removed first so that nothing carries over from the previous pass.
  for (const char* present : {"", "staged.db", "staged.json"}) {
    fs::remove_all(RestoreDir(t.dir().path()));
    if (*present) Spit(Restore(present), "{\"source\":\"file\"}");
    auto r = svc.ConfirmRestore(count, "");
    ASSERT_FALSE(r) << present;
    EXPECT_EQ(apperr::As(r.error())->code, "restore_not_staged") << present;
    EXPECT_FALSE(fs::exists(Restore("pending.json")));
  }
  Spit(Restore("staged.db"), "x");
  // Both files exist now, but the record is a JSON array and not an object, so the confirmation
  // must still fail.
  Spit(Restore("staged.json"), "[1]");
  EXPECT_FALSE(svc.ConfirmRestore(count, ""));
  // Counts over the four refusals: the callback was not run, and no audit row was written.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Audit(), "");
}

// The marker copies the staging record, is private, and takes the first
// second whose pre-restore names (copy, journal, kept key) are all free.
TEST_F(Confirm, WritesThePrivateMarkerAtAFreeSecondAndAudits) {
  const std::string key = age::Generate().String();
  Spit(Restore("staged.db"), "restored");
  Spit(Restore("staged.json"), EncodeStagedMeta({.source = "tavro-20250101T000000Z.db.gz",
                                                 .recovery_key = key,
                                                 .last_activity_at = kT0,
                                                 .staged_id = "st-1"}));
  const std::string backups = t.dir().File("backups/");
  // Three seconds in a row are blocked, each by a different kind of file: 09:30:05 by a copy,
  // 09:30:06 by a journal and 09:30:07 by a kept key. The first free second is therefore 09:30:08,
  // as the marker's "at" shows below.
  Spit(backups + "pre-restore-20250314T093005Z.db", "older copy");
  Spit(backups + "pre-restore-20250314T093006Z.db-wal", "older journal");
  Spit(backups + "backup.key.pre-restore-20250314T093007Z", "older key");

  int calls = 0;
  ASSERT_TRUE(svc.ConfirmRestore([&] { ++calls; }, ""));
  EXPECT_EQ(calls, 1);
  const json m = Marker(t.dir().path());
  EXPECT_EQ(m, json::parse(R"({"staged":"staged.db","recovery_key":")" + key +
                           R"(","source":"tavro-20250101T000000Z.db.gz","at":"2025-03-14T09:30:08Z",)"
                           R"("last_activity_at":"2025-03-14T09:30:05.25Z"})"));
  // The marker holds the recovery key in plain text, so only the owner of the file may read it.
  TAVRO_EXPECT_FILE_MODE(Restore("pending.json"), 0600u);
  // The audit row carries the clock's own time, 09:30:05.25, and not the 09:30:08 that was chosen
  // for the file names.
  EXPECT_EQ(
      Audit(),
      "NULL backup.restore_confirmed backup tavro-20250101T000000Z.db.gz 2025-03-14T09:30:05.250000Z\n");

  // Again before the restart: the marker takes the later time, and a
  // second entry is written.
  clock.Advance(seconds(10));
  // The staged files survive the first confirmation, which is why a second one can succeed. An
  // empty callback is accepted. The clock now reads 09:30:15.25, and that second is free, so it is
  // used as it is.
  ASSERT_TRUE(svc.ConfirmRestore({}, ""));
  EXPECT_EQ(Marker(t.dir().path())["at"], "2025-03-14T09:30:15Z");
  const std::string audit = Audit();
  EXPECT_EQ(std::count(audit.begin(), audit.end(), '\n'), 2);
}

TEST_F(Confirm, AFailedAuditOrAFullDiskLeavesNoMarker) {
  Spit(Restore("staged.db"), std::string(4096, 'x'));
  Spit(Restore("staged.json"), R"({"source":"file"})");

  // Room for the database and the till's reserve is needed, not a byte less.
  SetEnv("TAVRO_TEST_FREE_BYTES", std::to_string(4096 + kDiskReserve - 1).c_str());
  // The staged file has 4096 bytes, so 4096 + kDiskReserve bytes must be free. One byte less is
  // refused here; exactly that number is enough below.
  auto full = svc.ConfirmRestore({}, "");
  ASSERT_FALSE(full);
  const auto app = apperr::As(full.error());
  ASSERT_TRUE(app);
  EXPECT_EQ(app->code, "not_enough_space");
  EXPECT_FALSE(fs::exists(Restore("pending.json")));
  SetEnv("TAVRO_TEST_FREE_BYTES", std::to_string(4096 + kDiskReserve).c_str());
  EXPECT_TRUE(svc.ConfirmRestore({}, ""));
  // The variable belongs to the whole process, so it is removed before it can affect later steps
  // or tests.
  UnsetEnv("TAVRO_TEST_FREE_BYTES");
  // fs::remove returns true only if the file was there, so this also proves that the successful
  // confirmation wrote a marker. It has to go, or the check after the failed audit would find it.
  ASSERT_TRUE(fs::remove(Restore("pending.json")));

  // Without its table the audit entry cannot be written. The confirmation must then fail as a
  // whole, with no callback and no marker, or a restore could go ahead without a record.
  ASSERT_TRUE(db::WithTx(t.pool(), [](db::Conn& c) { return c.Exec("DROP TABLE audit_log"); }));
  int calls = 0;
  EXPECT_FALSE(svc.ConfirmRestore([&] { ++calls; }, ""));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(fs::exists(Restore("pending.json")));
  EXPECT_TRUE(fs::exists(Restore("staged.db")));  // so the owner can confirm again
}

TEST(ApplyPending, SwapsOnceKeepingTheOldDatabaseAndJournal) {
  Folder f;
  f.Live();
  ASSERT_NO_FATAL_FAILURE(f.Pending());
  auto r = ApplyPending(f.dir.path(), f.clock);
  ASSERT_TRUE(r) << r.error().Text();
  // The result has two layers: the outer one tells whether the call failed, the inner one is empty
  // when there was nothing to apply.
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->source, "file");
  EXPECT_EQ((*r)->at, floor<seconds>(kT0));
  EXPECT_EQ((*r)->last_activity_at, kT0 - hours(1));
  EXPECT_EQ(Slurp(f.File("tavro.db")), "restored");
  EXPECT_EQ(Slurp(f.Pre()), "old");
  EXPECT_EQ(Slurp(f.Pre("-wal")), "old wal");
  // The old journal must leave with the old database. Left beside the restored file, it would be a
  // journal of a different database.
  EXPECT_FALSE(fs::exists(f.File("tavro.db-wal")));
  EXPECT_FALSE(fs::exists(f.File("tavro.db-shm")));
  EXPECT_FALSE(fs::exists(f.Restore("staged.db")));
  EXPECT_EQ(Marker(f.dir.path())["applied"], true);
  // No notice yet: it waits until the restored database is in use.
  EXPECT_TRUE(system::ListNotices(f.dir.path())->empty());
  // The marker file still exists, but once it says "applied" the restore no longer counts as
  // pending.
  EXPECT_FALSE(RestorePending(f.dir.path()));

  // Applied: the same record, nothing touched.
  Spit(f.File("tavro.db"), "in use");
  auto again = ApplyPending(f.dir.path(), f.clock);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->at, (*r)->at);
  EXPECT_EQ(Slurp(f.File("tavro.db")), "in use");

  // Finishing removes the folder together with the marker, so a further ApplyPending finds nothing
  // to do and returns an empty value.
  ASSERT_TRUE(FinishRestore(f.dir.path()));
  EXPECT_FALSE(fs::exists(RestoreDir(f.dir.path())));
  EXPECT_FALSE(*ApplyPending(f.dir.path(), f.clock));
}

// A pre-restore name taken after the confirmation is never replaced: the
// marker moves to a free second first.
TEST(ApplyPending, AForeignPreRestoreFileIsNeverReplaced) {
  Folder f;
  f.Live();
  ASSERT_NO_FATAL_FAILURE(f.Pending());
  // Takes the name for 09:30:05 after the marker was written for that second. The swap must move
  // on to 09:30:06 and store the new time in the marker, so that marker and copy still agree.
  Spit(f.Pre(), "someone else's");
  auto r = ApplyPending(f.dir.path(), f.clock);
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().Text());
  EXPECT_EQ((*r)->at, floor<seconds>(kT0) + seconds(1));
  EXPECT_EQ(Slurp(f.Pre()), "someone else's");
  EXPECT_EQ(Slurp(f.File("backups/pre-restore-20250314T093006Z.db")), "old");
  EXPECT_EQ(Marker(f.dir.path())["at"], "2025-03-14T09:30:06Z");
}

TEST(ApplyPending, AdoptsTheRecoveryKeyKeepingADifferentOldKeyOnce) {
  const std::string adopted = age::Generate().String();
  struct Case {
    const char* name;
    std::string old_key;  // "" for no backup.key
    bool foreign_copy;    // a file already holds the kept key's name
    std::string kept_as;  // "" when nothing is kept
  };
  // The old key is kept only if it differs from the adopted one. The "same key" case adds two line
  // feeds to show that trailing ones do not count as a difference; the file still ends up with
  // exactly one.
  const Case cases[] = {
      {"different key", "AGE-SECRET-KEY-1OLD\n", false, std::string("backup.key.pre-restore-") + kStamp},
      {"name taken", "AGE-SECRET-KEY-1OLD\n", true, std::string("backup.key.pre-restore-") + kStamp + "-2"},
      {"same key", adopted + "\n\n", false, ""},
      {"no key", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    f.Live();
    if (!c.old_key.empty()) Spit(f.File("backup.key"), c.old_key);
    const std::string foreign = f.File(std::string("backups/backup.key.pre-restore-") + kStamp);
    if (c.foreign_copy) Spit(foreign, "foreign");
    ASSERT_NO_FATAL_FAILURE(f.Pending(adopted));
    auto r = ApplyPending(f.dir.path(), f.clock);
    ASSERT_TRUE(r && *r) << (r ? "" : r.error().Text());
    EXPECT_EQ(Slurp(f.File("backup.key")), adopted + "\n");
    TAVRO_EXPECT_FILE_MODE(f.File("backup.key"), 0600u);
    if (c.foreign_copy) {
      EXPECT_EQ(Slurp(foreign), "foreign");
    }
    const json m = Marker(f.dir.path());
    // Once the key is in backup.key, the marker must not hold it any longer. What stays is
    // "kept_key", the name under backups/ of the old key, if one was kept.
    EXPECT_FALSE(m.contains("recovery_key"));
    if (c.kept_as.empty()) {
      EXPECT_FALSE(m.contains("kept_key"));
      EXPECT_EQ(fs::exists(foreign), c.foreign_copy);
    } else {
      EXPECT_EQ(m["kept_key"], c.kept_as);
      EXPECT_EQ(Slurp(f.File("backups/" + c.kept_as)), c.old_key);
      TAVRO_EXPECT_FILE_MODE(f.File("backups/" + c.kept_as), 0600u);
    }
  }
}

TEST(ApplyPending, MarkerStatesWithoutAStagedFile) {
  {
    SCOPED_TRACE("no marker: an unconfirmed staging is dropped");
    Folder f;
    f.Live();
    f.Stage();
    auto r = ApplyPending(f.dir.path(), f.clock);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_FALSE(fs::exists(RestoreDir(f.dir.path())));
    EXPECT_EQ(Slurp(f.File("tavro.db")), "old");
  }
  {
    SCOPED_TRACE("stale marker: no staged file, no pre-restore copy");
    Folder f;
    f.Live();
    ASSERT_NO_FATAL_FAILURE(f.Pending());
    // The live database is present and there is no pre-restore copy, so no swap has taken place.
    // The marker has nothing left to apply and is dropped with its folder.
    fs::remove(f.Restore("staged.db"));
    auto r = ApplyPending(f.dir.path(), f.clock);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_FALSE(fs::exists(RestoreDir(f.dir.path())));
    EXPECT_EQ(Slurp(f.File("tavro.db")), "old");
  }
  {
    SCOPED_TRACE("neither database");
    Folder f;
    ASSERT_NO_FATAL_FAILURE(f.Pending());
    // Live() was not called, so removing the staged file leaves no database at all. This must be
    // an error that keeps the marker, not a quiet start without data.
    fs::remove(f.Restore("staged.db"));
    auto r = ApplyPending(f.dir.path(), f.clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "apply restore: neither " + f.Restore("staged.db") + " nor " +
                                    f.File("tavro.db") + " exists; the previous database is " + f.Pre());
    EXPECT_TRUE(RestorePending(f.dir.path()));
  }
  {
    SCOPED_TRACE("swapped by an earlier start that stopped before the marker");
    Folder f;
    Spit(f.File("backups/pre-restore-20250314T093005Z.db"), "old");
    ASSERT_NO_FATAL_FAILURE(f.Pending());
    // Forges a swap that stopped just before its last step: the old database is in backups/ and
    // the staged one already has the live name. The pre-restore copy is what sets this apart from
    // the stale marker above, so the restore is completed, not dropped.
    fs::rename(f.Restore("staged.db"), f.File("tavro.db"));
    auto r = ApplyPending(f.dir.path(), f.clock);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(Slurp(f.File("tavro.db")), "restored");
    EXPECT_EQ(Slurp(f.Pre()), "old");
    EXPECT_EQ(Marker(f.dir.path())["applied"], true);
  }
}

TEST(ApplyPending, RefusesBadMarkersAndAnUnfinishedRecovery) {
  const struct {
    const char* marker;
    const char* error;
  } cases[] = {
      {"nonsense", "apply restore: marker unreadable: not a JSON object"},
      {R"({"staged":"staged.db","source":"file"})", "apply restore: marker has no time"},
      {R"({"source":"file","at":"2025-03-14T09:30:05Z","applied":"yes"})",
       "apply restore: marker unreadable: \"applied\" is not true or false"},
  };
  for (const auto& c : cases) {
    Folder f;
    f.Live();
    f.Stage();
    Spit(f.Restore("pending.json"), c.marker);
    auto r = ApplyPending(f.dir.path(), f.clock);
    ASSERT_FALSE(r) << c.marker;
    EXPECT_EQ(r.error().Text(), c.error);
    // A marker that cannot be read still counts as pending, so a damaged file does not make a
    // confirmed restore disappear.
    EXPECT_TRUE(RestorePending(f.dir.path()));
  }

  Folder f;
  f.Live();
  ASSERT_NO_FATAL_FAILURE(f.Pending());
  Spit(f.File("tavro.db.recovery.json"), "{}");
  auto r = ApplyPending(f.dir.path(), f.clock);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrRecoveryPending)) << r.error().Text();
  EXPECT_EQ(Slurp(f.File("tavro.db")), "old");
  EXPECT_TRUE(fs::exists(f.Restore("staged.db")));

  // And the other way round: no recovery replaces a database that a restore
  // marker speaks for.
  fs::remove(f.File("tavro.db.recovery.json"));
  // The refused ApplyPending left its marker in place, and that marker is what blocks the recovery
  // here.
  auto rec = RecoverDamaged(f.dir.path(), f.clock);
  ASSERT_FALSE(rec);
  EXPECT_TRUE(rec.error().Is(ErrRestoreAlreadyPending));
  EXPECT_EQ(Slurp(f.File("tavro.db")), "old");
}

TEST(ApplyPending, ARollbackIsRecordedInTheMigrationState) {
  Folder f;
  f.Live();
  ASSERT_NO_FATAL_FAILURE(f.Pending("", "rollback:pre-migrate-20250101T000000Z.db.gz"));
  ASSERT_TRUE(ApplyPending(f.dir.path(), f.clock));
  auto st = ReadMigrationState(f.dir.path());
  ASSERT_TRUE(st && *st);
  // The name recorded is the source without its "rollback:" prefix.
  EXPECT_EQ((*st)->rolled_back, "pre-migrate-20250101T000000Z.db.gz");
  // A source with that prefix adds no "restored" notice.
  AddRestoredNotice(f.dir.path(), {"rollback:pre-migrate-20250101T000000Z.db.gz", kT0, {}}, f.clock);
  EXPECT_TRUE(system::ListNotices(f.dir.path())->empty());
}

TEST(RestoredNotice, ThePartsMessagesOncePerConfirmation) {
  Folder f;
  const LocalZone zone = LocalZone::Fixed(hours(1));
  // The notice's id comes from the time of the confirmation, so the repeated call adds nothing,
  // while one second later gives a second notice. Last activity is kT0 less 20 hours, 13 March
  // 13:30 UTC, shown as 14:30 in a zone one hour ahead. The id stays in UTC.
  AddRestoredNotice(f.dir.path(), {"file", kT0, kT0 - hours(20)}, f.clock, zone);
  AddRestoredNotice(f.dir.path(), {"file", kT0, kT0 - hours(20)}, f.clock, zone);
  AddRestoredNotice(f.dir.path(), {"file", kT0 + seconds(1), {}}, f.clock, zone);
  auto list = system::ListNotices(f.dir.path());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, std::string("restored-") + kStamp);
  EXPECT_EQ((*list)[0].kind, "restored");
  EXPECT_EQ((*list)[0].message, "Restored the backup with last activity 13 Mar 2025 14:30.");
  EXPECT_EQ((*list)[1].message, "Restored the backup.");
}

// An applied restore undone: the restored files go aside under a free name,
// the old database, its journal and the old key come back; an undo stopped
// half-way is finished by ApplyPending.
TEST(RevertRestore, PutsThePreviousDatabaseAndKeyBack) {
  // The empty string runs RevertRestore from the start. "set_aside" is an undo that has moved no
  // file yet; "put_back" is one that has set the restored files aside and returned the old
  // database, but not its journal or key.
  for (const char* stop_at : {"", "set_aside", "put_back"}) {
    SCOPED_TRACE(stop_at);
    Folder f;
    f.Live();
    Spit(f.File("backup.key"), "AGE-SECRET-KEY-1OLD\n");
    // Only a companion file of the first name is taken, yet that must rule out the whole name, so
    // the restored files go to the one ending in "-2".
    Spit(f.File(std::string("tavro.db.restore-failed-") + kStamp + "-shm"), "taken");
    ASSERT_NO_FATAL_FAILURE(f.Pending(age::Generate().String()));
    ASSERT_TRUE(ApplyPending(f.dir.path(), f.clock));
    Spit(f.File("tavro.db-wal"), "restored wal");
    const std::string aside = f.File(std::string("tavro.db.restore-failed-") + kStamp + "-2");
    if (*stop_at) {
      // As an interrupted undo leaves it.
      PendingMarker m = *DecodePendingMarker(Slurp(f.Restore("pending.json")));
      m.revert = stop_at;
      m.set_aside = fs::path(aside).filename().string();
      if (std::string(stop_at) == "put_back") {
        fs::rename(f.File("tavro.db"), aside);
        fs::rename(f.File("tavro.db-wal"), aside + "-wal");
        fs::rename(f.Pre(), f.File("tavro.db"));
      }
      ASSERT_TRUE(WritePendingMarker(f.dir.path(), m));
      auto r = ApplyPending(f.dir.path(), f.clock);
      ASSERT_TRUE(r) << r.error().Text();
      // A completed undo returns an empty value, because no restore is in effect any more.
      EXPECT_FALSE(*r);
    } else {
      ASSERT_TRUE(RevertRestore(f.dir.path(), f.clock, Error("damaged")));
    }
    EXPECT_EQ(Slurp(f.File("tavro.db")), "old");
    EXPECT_EQ(Slurp(f.File("tavro.db-wal")), "old wal");
    EXPECT_EQ(Slurp(aside), "restored");
    EXPECT_EQ(Slurp(aside + "-wal"), "restored wal");
    EXPECT_EQ(Slurp(f.File("backup.key")), "AGE-SECRET-KEY-1OLD\n");
    // The copy and the kept key are moved back, not duplicated, so nothing remains under their
    // backup names.
    EXPECT_FALSE(fs::exists(f.Pre()));
    EXPECT_FALSE(fs::exists(f.File(std::string("backups/backup.key.pre-restore-") + kStamp)));
    EXPECT_FALSE(fs::exists(RestoreDir(f.dir.path())));
    auto list = system::ListNotices(f.dir.path());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].id, std::string("restore-failed-") + kStamp);
    EXPECT_EQ((*list)[0].kind, "restore_failed");
  }
}

// While a restore is under way its pre-restore copy may still be put back,
// so the snapshots' pruning keeps every pre-restore copy.
TEST_F(Confirm, PruningKeepsPreRestoreCopiesWhileARestoreIsUnderWay) {
  const std::string backups = t.dir().File("backups/");
  // Seven copies are two more than the five that pruning keeps, so without a marker those of 1 and
  // 2 January would be removed.
  for (int d = 1; d <= 7; ++d) Spit(backups + "pre-restore-2025010" + std::to_string(d) + "T000000Z.db", "x");
  // An empty object is enough, because pruning checks only that the marker exists and does not
  // read it.
  Spit(Restore("pending.json"), "{}");
  ASSERT_TRUE(svc.TakeSnapshot({}));
  for (int d = 1; d <= 7; ++d)
    EXPECT_TRUE(fs::exists(backups + "pre-restore-2025010" + std::to_string(d) + "T000000Z.db")) << d;
}

}  // namespace
}  // namespace tavro::backup
