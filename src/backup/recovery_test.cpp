#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backup/internal.hpp"
#include "base/tempdir.hpp"
#include "fsx/fsx.hpp"

namespace tavro::backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

const Instant kT0 = Instant(sys_days(year(2025) / 3 / 14) + hours(9) + minutes(30) + seconds(5));

// Without any snapshot, each recovery sets the damaged files aside under a
// name that no earlier set holds, journal included, and never deletes one.
TEST(Recovery, DamagedSetsGetFreeNamesAndAreAllKept) {
  TempDir dir;
  FakeClock clock(kT0);
  Spit(dir.File("tavro.db.damaged-20250314T093005Z-wal"), "old wal");  // the plain name is taken by a journal
  for (int i = 0; i < 4; ++i) {
    Spit(dir.File("tavro.db"), "bad " + std::to_string(i));
    Spit(dir.File("tavro.db-journal"), "journal " + std::to_string(i));
    auto r = RecoverDamaged(dir.path(), clock);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrDatabaseDamaged));
  }
  EXPECT_FALSE(fs::exists(dir.File("tavro.db")));
  EXPECT_TRUE(fs::exists(dir.File("tavro.db.damaged-20250314T093005Z-wal")));
  EXPECT_FALSE(fs::exists(dir.File("tavro.db.damaged-20250314T093005Z")));
  for (int n = 2; n <= 5; ++n) {
    const std::string base = dir.File("tavro.db.damaged-20250314T093005Z-" + std::to_string(n));
    EXPECT_EQ(*fsx::ReadFile(base), "bad " + std::to_string(n - 2));
    EXPECT_EQ(*fsx::ReadFile(base + "-journal"), "journal " + std::to_string(n - 2));
  }
}

TEST(Recovery, MarkerMustNameABareFile) {
  TempDir dir;
  FakeClock clock(kT0);
  for (const char* marker :
       {R"({"snapshot":"a","snapshot_at":"2025-01-01T00:00:00Z","damaged":"../x"})",
        R"({"snapshot":"a","snapshot_at":"2025-01-01T00:00:00Z","damaged":""})", "nonsense"}) {
    Spit(dir.File("tavro.db.recovery.json"), marker);
    auto r = ResumeRecovery(dir.path(), clock);
    ASSERT_FALSE(r) << marker;
    EXPECT_EQ(r.error().Text(), "resume recovery: marker unreadable");
  }
}

// A missing database with nothing that shows an earlier shop starts anew.
TEST(Recovery, NoSignOfAShopStartsFresh) {
  TempDir dir;
  FakeClock clock(kT0);
  Spit(dir.File("tavro.db-shm"), "x");
  auto r = ResumeRecovery(dir.path(), clock);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(dir.File("tavro.db-shm")));

  // An empty database beside a journal is a sign; without a snapshot that
  // is the fatal error.
  Spit(dir.File("tavro.db"), "");
  Spit(dir.File("tavro.db-wal"), "x");
  auto again = ResumeRecovery(dir.path(), clock);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrDatabaseDamaged));
}

}  // namespace
}  // namespace tavro::backup
