/*
 * Runs the update notices against real files in a temporary data directory. The tests write a swap
 * record, and where needed a migration state or notices, call the function under test and compare
 * the whole remaining list, so a notice too many fails as surely as one missing. Where the outcome
 * is a log line, a capture set up beforehand collects it. The last test starts the updater itself
 * with a key it cannot use.
 */
#include "system/notices.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/path.hpp"
#include "base/tempdir.hpp"
#include "logging/logging.hpp"
#include "update/start.hpp"

namespace tavro::update {
namespace {

class UpdateNotices : public ::testing::Test {
 protected:
  // Gives each notice as "id: message" in list order, so one comparison checks what is there, its
  // text and its position.
  std::vector<std::string> Notices() {
    std::vector<std::string> out;
    const auto list = system::ListNotices(dir.path()).value();
    for (const auto& n : list) out.push_back(n.id + ": " + n.message);
    return out;
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void Add(const std::string& id, const std::string& kind) {
    ASSERT_TRUE(system::AddNotice(dir.path(), {id, kind, "m", {}}));
  }
  // The fields are set by position, so a change to the order of SwapState's members must be
  // followed here.
  void RolledBack(const std::string& from, const std::string& to, const std::string& prev_snapshot = "") {
    ASSERT_TRUE(WriteSwapState(dir.path(), {"rolled_back", from, to, {}, "", prev_snapshot, false, ""}));
  }
  void MigrationState(const std::string& snapshot, const std::string& rolled_back) {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the code under test reads it.
    std::ofstream(PathOf(dir.File("migration-state.json"))) << nlohmann::json{
        {"snapshot", snapshot},
        {"from", 6},
        {"to", 7},
        {"rolled_back", rolled_back}}.dump();
  }
  // GoogleTest builds a new fixture for each test, so no notice or mark passes from one to
  // another.
  TempDir dir;
};

TEST_F(UpdateNotices, ARollbackIsAnnouncedOnce) {
  Add("update_ready-v1.5.0", "update_ready");
  Add("update_ready-v1.6.0", "update_ready");
  // v1.5.0 is the version that failed: its ready notice must go, while the one for v1.6.0 stays.
  RolledBack("v1.4.0", "v1.5.0");
  NoteUpdateRolledBack(dir.path());
  const std::vector<std::string> want = {"update_ready-v1.6.0: m",
                                         "update_rolled_back-v1.5.0: Tavro v1.5.0 didn't start properly, so "
                                         "Tavro went back to v1.4.0. Your data is "
                                         "safe."};
  EXPECT_EQ(Notices(), want);
  // A second call stands for the next start and must change nothing.
  NoteUpdateRolledBack(dir.path());
  EXPECT_EQ(Notices(), want);
  // Dismissed by the owner: later starts post nothing new.
  ASSERT_TRUE(system::DismissNotice(dir.path(), "update_rolled_back-v1.5.0"));
  // The notice is gone from the list, so only the separate mark can hold this call back.
  NoteUpdateRolledBack(dir.path());
  EXPECT_EQ(Notices(), std::vector<std::string>{"update_ready-v1.6.0: m"});
}

TEST_F(UpdateNotices, ARollbackWithTheDatabaseSaysWhereTheSalesAre) {
  struct Case {
    std::string name, prev_snapshot, snapshot, rolled_back;
    bool database;
  };
  // Only the first row has a snapshot that is new since the swap and was itself put back. Each
  // other row breaks one of those conditions and must give the plain message.
  const Case cases[] = {
      {"the new version migrated and its copy came back", "pre-migrate-a.db.gz", "pre-migrate-b.db.gz",
       "pre-migrate-b.db.gz", true},
      {"no migration since the swap", "pre-migrate-a.db.gz", "pre-migrate-a.db.gz", "pre-migrate-a.db.gz",
       false},
      {"migrated but not put back", "pre-migrate-a.db.gz", "pre-migrate-b.db.gz", "", false},
      {"another copy put back", "pre-migrate-a.db.gz", "pre-migrate-b.db.gz", "pre-migrate-a.db.gz", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(PathOf(dir.File("notices.json")));
    // Without removing the mark, the second case would stop at "already noticed" and find an empty
    // list.
    std::filesystem::remove(PathOf(dir.File("update-noticed.json")));
    RolledBack("v1.4.0", "v1.5.0", c.prev_snapshot);
    MigrationState(c.snapshot, c.rolled_back);
    NoteUpdateRolledBack(dir.path());
    const std::string plain =
        "update_rolled_back-v1.5.0: Tavro v1.5.0 didn't start properly, so Tavro went back to v1.4.0. Your "
        "data is "
        "safe.";
    EXPECT_EQ(
        Notices(),
        std::vector<std::string>{c.database ? plain + " Any sales made in the new version are kept in a "
                                                      "separate copy; call for help if you need them."
                                            : plain})
        << c.name;
  }
}

TEST_F(UpdateNotices, NothingForRecordsThatAreNotRollbacks) {
  logging::Capture log;
  // A committed swap is no rollback and must pass without a notice or a warning.
  ASSERT_TRUE(WriteSwapState(dir.path(), {"committed", "v1.4.0", "v1.5.0", {}, "", "", false, ""}));
  NoteUpdateRolledBack(dir.path());
  // One record has a bad `from`, the next a bad `to` with a trailing space; either is enough to
  // refuse the whole record.
  RolledBack("dev", "v1.5.0");
  NoteUpdateRolledBack(dir.path());
  RolledBack("v1.4.0", "v1.5.0 ");
  NoteUpdateRolledBack(dir.path());
  EXPECT_TRUE(Notices().empty());
  int warned = 0;
  for (const auto& line : log.Lines())
    if (nlohmann::json::parse(line)["msg"] == "update rollback notice: bad version in update state") ++warned;
  // One warning for each of the two bad records, and none for the committed one.
  EXPECT_EQ(warned, 2);
}

TEST_F(UpdateNotices, StaleReadyNoticesGoAtTheStart) {
  for (const char* id : {"update_ready-v1.3.0", "update_ready-v1.4.0", "update_ready-v01.4.0",
                         "update_ready-v1.5.0", "update_ready-odd", "update_rolled_back-v1.3.0"})
    Add(id, std::string(id).starts_with("update_ready") ? "update_ready" : "update_rolled_back");
  // Against v1.4.0 the older v1.3.0 goes, and so do both spellings of the running version, since
  // v01.4.0 equals it. The newer v1.5.0 stays, as does "odd", which cannot be compared, and the
  // rollback notice, which is of another kind.
  ClearStaleUpdateNotices(dir.path(), "v1.4.0");
  EXPECT_EQ(Notices(), (std::vector<std::string>{"update_ready-v1.5.0: m", "update_ready-odd: m",
                                                 "update_rolled_back-v1.3.0: m"}));
}

TEST_F(UpdateNotices, AnUnusableKeyTurnsUpdatesOff) {
  logging::Capture log;
  StartOptions o;
  o.current = "v1.4.0";
  // The space and the "!" are outside the base64 alphabet, so the key fails at decoding, before
  // its length is looked at.
  o.key_text = "not base64!";
  o.checker.base_url = "https://releases.invalid";
  auto c = StartUpdates(dir.path(), std::move(o));
  // An unusable key still gives back a checker that can be asked for its status; it reports
  // updates as off.
  EXPECT_FALSE(c->Current().enabled);
  int errors = 0;
  for (const auto& line : log.Lines()) {
    const auto j = nlohmann::json::parse(line);
    if (j["msg"] == "update key unusable; updates are off") {
      ++errors;
      EXPECT_EQ(j["level"], "ERROR");
      EXPECT_EQ(j["err"], "update public key is not valid base64");
    }
  }
  // The error must be logged exactly once; the checks inside the loop would pass unseen if the
  // line never came.
  EXPECT_EQ(errors, 1);
}

}  // namespace
}  // namespace tavro::update
