/*
 * Tests how StageRollback turns a pre-migration snapshot into a pending restore, and how
 * PendingSource and PendingApplied read the marker it leaves. The fixture takes a real snapshot,
 * so unpacking and the hash check run on genuine data. The tests then place files in the restore
 * and backups folders before the call and compare what is left afterwards. What matters most is
 * the order inside StageRollback: refusals and the reading of the sidecar come before the restore
 * folder is cleared, the hash check after it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "backup/internal.hpp"
#include "db/testing.hpp"
#include "db/tx.hpp"
#include "fsx/fsx.hpp"

namespace tavro::backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;

// The 700 milliseconds must be cut off, not rounded up: the search for a free name starts at
// 09:30:05.
const Instant kT0 =
    Instant(sys_days(year(2025) / 3 / 14) + hours(9) + minutes(30) + seconds(5)) + milliseconds(700);

void Spit(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Slurp(const std::string& path) { return fsx::ReadFile(path).value_or("<missing>"); }

// A shop with a pre-migration snapshot taken by the real snapshot code.
class Rollback : public ::testing::Test {
 protected:
  // Uses EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
  // constructor.
  Rollback() {
    EXPECT_TRUE(db::WithTx(t.pool(), [](db::Conn& c) -> Result<void> {
      TRY(c.Exec("INSERT INTO setting (key, value_json, updated_at) VALUES ('shop_name', '\"Ama\"', '')"));
      return {};
    }));
    auto made = svc.SnapshotPreMigrate({}, 5, 6);
    EXPECT_TRUE(made) << made.error().Text();
    // Keeps the bare file name, which StageRollback looks up in the backups folder of the data
    // folder.
    snapshot = fs::path(*made).filename().string();
  }
  std::string Data() const { return t.dir().path(); }
  std::string File(const std::string& name) const { return t.dir().File(name); }
  // Sorted because a directory is listed in no fixed order. A missing folder sets the error code
  // and gives an empty list.
  std::vector<std::string> RestoreFolder() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(RestoreDir(Data()), ec))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The snapshot unpacked, as the staging must leave it.
  std::string Unpacked() {
    std::string out;
    std::FILE* f = std::fopen(File("backups/" + snapshot).c_str(), "rb");
    EXPECT_TRUE(gunzipInto({}, FileReader(f), [&](std::string_view b) -> Result<void> {
      out.append(b);
      return {};
    }));
    std::fclose(f);
    return out;
  }

  // The order of declaration matters: the service is built from the database and the clock, and
  // the constructor's body already uses it.
  db::TempDB t;
  FakeClock clock{kT0};
  Service svc{t.pool(), t.dir().path(), clock};
  std::string snapshot;
};

TEST_F(Rollback, StagesThePendingRestoreOnAFreeName) {
  // An unconfirmed upload is discarded; a pre-restore copy of this second
  // (or only its journal) moves the marker's time on.
  Spit(RestoreDir(Data()) + "/staged.db", "an upload");
  Spit(RestoreDir(Data()) + "/staged.json", R"({"source":"file"})");
  // The seconds 09:30:05 and 09:30:06 are taken, the latter by a journal alone, so the marker must
  // say 09:30:07.
  Spit(File("backups/pre-restore-20250314T093005Z.db"), "older");
  Spit(File("backups/pre-restore-20250314T093006Z.db-wal"), "older wal");
  // The sidecar may end in a line feed.
  Spit(File("backups/" + snapshot + ".sha256"), Slurp(File("backups/" + snapshot + ".sha256")) + "\n");

  ASSERT_TRUE(StageRollback(Data(), snapshot, clock));
  // The upload's staged.json is gone and incoming.db has been renamed to staged.db, so nothing
  // else may be left.
  EXPECT_EQ(RestoreFolder(), (std::vector<std::string>{"pending.json", "staged.db"}));
  EXPECT_EQ(Slurp(RestoreDir(Data()) + "/staged.db"), Unpacked());
  EXPECT_EQ(
      json::parse(Slurp(RestoreDir(Data()) + "/pending.json")),
      (json{{"staged", "staged.db"}, {"source", "rollback:" + snapshot}, {"at", "2025-03-14T09:30:07Z"}}));
  EXPECT_EQ(*PendingSource(Data()), "rollback:" + snapshot);
  EXPECT_FALSE(*PendingApplied(Data()));
  EXPECT_TRUE(validateStaged(RestoreDir(Data()) + "/staged.db"));

  // A second one is refused while the first is pending, and changes nothing.
  const std::string marker = Slurp(RestoreDir(Data()) + "/pending.json");
  // Passes the full path this time; StageRollback accepts that as well as a bare name. The refusal
  // comes before the folder is cleared, so the first marker stays byte for byte the same.
  auto again = StageRollback(Data(), File("backups/" + snapshot), clock);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrRestoreAlreadyPending));
  EXPECT_EQ(again.error().Text(), "stage rollback: a restore is already pending");
  EXPECT_EQ(Slurp(RestoreDir(Data()) + "/pending.json"), marker);
}

TEST_F(Rollback, IsRefusedWhileADamagedDatabaseIsBeingRecovered) {
  Spit(RestoreDir(Data()) + "/staged.db", "an upload");
  Spit(File("tavro.db.recovery.json"),
       R"({"snapshot":"a","snapshot_at":"2025-01-01T00:00:00Z","damaged":"d"})");
  auto r = StageRollback(Data(), snapshot, clock);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrRecoveryPending));
  // The recovery record is checked before the folder is emptied, so the upload is still there
  // after the refusal.
  EXPECT_EQ(RestoreFolder(), std::vector<std::string>{"staged.db"});
}

TEST_F(Rollback, AFileThatDoesNotMatchItsHashIsNeverStaged) {
  const std::string sidecar = File("backups/" + snapshot + ".sha256");
  const std::string hash = Slurp(sidecar);
  struct Case {
    const char* name;
    std::string sidecar;  // "" removes it
    std::string error;
  };
  // The hash is compared as text, so the right digits in upper case are refused too. The last
  // error ends in a colon because the reason for the failed read follows it, which is why only the
  // start of the text is compared.
  const Case cases[] = {
      {"upper-case hash",
       [&] {
         std::string h = hash;
         for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return h;
       }(),
       "stage rollback: " + snapshot + " does not match its hash"},
      {"another hash", std::string(64, '0'), "stage rollback: " + snapshot + " does not match its hash"},
      {"no sidecar", "", "stage rollback: read the snapshot's hash: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back on each pass, since a mismatch clears the folder along with the upload.
    Spit(RestoreDir(Data()) + "/staged.db", "an upload");
    if (c.sidecar.empty()) {
      fs::remove(sidecar);
    } else {
      Spit(sidecar, c.sidecar);
    }
    auto r = StageRollback(Data(), snapshot, clock);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with(c.error)) << r.error().Text();
    // Past the sidecar the folder is cleared whatever the outcome; before
    // it, nothing is touched.
    EXPECT_EQ(fs::exists(RestoreDir(Data())), c.sidecar.empty());
  }
  // The last case left staged.db in place but wrote no marker, and without a marker the source is
  // empty.
  EXPECT_EQ(*PendingSource(Data()), "");
}

TEST(PendingMarker, ReadersWithoutAndWithABadMarker) {
  TempDir dir;
  EXPECT_EQ(*PendingSource(dir.path()), "");
  EXPECT_FALSE(*PendingApplied(dir.path()));
  Spit(RestoreDir(dir.path()) + "/pending.json", "{not json");
  auto src = PendingSource(dir.path());
  ASSERT_FALSE(src);
  EXPECT_TRUE(src.error().Text().starts_with("read pending restore: ")) << src.error().Text();
  // Tests the result itself and not its value: a bad marker is an error here, unlike the missing
  // marker above, which gives a plain false.
  EXPECT_FALSE(PendingApplied(dir.path()));
  Spit(RestoreDir(dir.path()) + "/pending.json",
       R"({"staged":"staged.db","source":"rollback:x","at":"2025-01-01T00:00:00Z","applied":true})");
  EXPECT_TRUE(*PendingApplied(dir.path()));
}

}  // namespace
}  // namespace tavro::backup
