/*
 * Drives RotatingFile in a temporary directory under a clock that stands still at kNow, then
 * compares the names and contents left on disk. Each test writes enough bytes to cross a small
 * max_bytes and calls Close before it looks at the directory, because Close waits for the
 * background gzip and clean-up. With the clock fixed, a file rotated during a test is named for
 * 06-30-00.000, or for the next millisecond when that name is taken.
 */
#include "logging/rotating.hpp"

#include <gmock/gmock.h>

#include "logging/fixture_test.hpp"

namespace tavro::logging {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;
using testing::Gunzip;
using testing::Names;
using testing::Slurp;

// 2026-12-15T06:30:00Z
const Instant kNow = Instant(std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + 6h + 30min);

class RotatingFileTest : public testing::TempDirTest {
 protected:
  std::string Log() const { return (dir_ / "tavro.log").string(); }
  // Call it before the RotatingFile is built if the file should be found at opening. The bytes are
  // written as given, so a planted ".gz" holds plain text and the tests check it by name alone.
  void Plant(const std::string& name, const std::string& data = "old\n") {
    std::ofstream(dir_ / name, std::ios::binary) << data;
  }
  FakeClock clock_{kNow};
};

TEST_F(RotatingFileTest, RotatesBeforeTheWriteThatWouldPassTheLimitAndGzipsTheOldFile) {
  RotatingFile f(Log(), RotationPolicy{.max_bytes = 100}, clock_);
  const std::string line(29, 'a');
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.Write(line + "\n").has_value());  // 90 bytes
  ASSERT_TRUE(f.Write("b\n").has_value());                                    // 92: still fits
  ASSERT_TRUE(f.Write("c" + line.substr(1) + "\n").has_value());              // 122 > 100: rotate first
  ASSERT_TRUE(f.Close().has_value());

  EXPECT_THAT(Names(dir_), ElementsAre("tavro-2026-12-15T06-30-00.000.log.gz", "tavro.log"));
  EXPECT_EQ(Gunzip(dir_ / "tavro-2026-12-15T06-30-00.000.log.gz"),
            line + "\n" + line + "\n" + line + "\nb\n");
  EXPECT_EQ(Slurp(Log()), "c" + line.substr(1) + "\n");
  EXPECT_FALSE(f.Write("x\n").has_value());  // closed
}

// The 95 bytes already there plus 6 new ones make 101, past the limit of 100, so the planted
// content is rotated out. If the size were counted from 0, both would end up in tavro.log.
TEST_F(RotatingFileTest, ContinuesAnExistingFileAndCountsItsSize) {
  Plant("tavro.log", std::string(95, 'o'));
  RotatingFile f(Log(), RotationPolicy{.max_bytes = 100}, clock_);
  ASSERT_TRUE(f.Write("12345\n").has_value());
  ASSERT_TRUE(f.Close().has_value());
  EXPECT_EQ(Slurp(Log()), "12345\n");
  EXPECT_EQ(Gunzip(dir_ / "tavro-2026-12-15T06-30-00.000.log.gz"), std::string(95, 'o'));
}

TEST_F(RotatingFileTest, KeepsTheNewestBackupsAndDropsOldOnes) {
  Plant("tavro-2026-12-15T01-00-00.000.log.gz");
  Plant("tavro-2026-12-15T02-00-00.000.log");  // not yet compressed: compressed now
  Plant("tavro-2026-12-15T03-00-00.000.log.gz");
  Plant("tavro-2026-12-15T04-00-00.000.log.gz");
  Plant("tavro-2026-12-15T05-00-00.000.log.gz");
  Plant("tavro-2026-11-01T00-00-00.000.log.gz");     // older than 30 days and beyond the count
  Plant("launcher-2020-01-01T00-00-00.000.log.gz");  // another log's backups are not ours
  Plant("tavro-notatime.log");

  RotatingFile f(Log(), RotationPolicy{.max_bytes = 10, .max_backups = 5}, clock_);
  ASSERT_TRUE(f.Write("0123456789").has_value());
  // The first write filled the file to exactly 10 bytes, which is still allowed; this eleventh
  // byte forces the rotation that sets off the clean-up.
  ASSERT_TRUE(f.Write("x").has_value());
  ASSERT_TRUE(f.Close().has_value());

  // Six backups are within the age, the new 06-30 one included, so the oldest of them, 01-00, goes
  // and five stay. A name whose time cannot be read is neither counted nor deleted.
  EXPECT_THAT(Names(dir_),
              ElementsAre("launcher-2020-01-01T00-00-00.000.log.gz", "tavro-2026-12-15T02-00-00.000.log.gz",
                          "tavro-2026-12-15T03-00-00.000.log.gz", "tavro-2026-12-15T04-00-00.000.log.gz",
                          "tavro-2026-12-15T05-00-00.000.log.gz", "tavro-2026-12-15T06-30-00.000.log.gz",
                          "tavro-notatime.log", "tavro.log"));
  EXPECT_EQ(Gunzip(dir_ / "tavro-2026-12-15T02-00-00.000.log.gz"), "old\n");
}

// Thirty days before kNow is 2026-11-15T06:30:00.000, so the two planted files lie one millisecond
// on either side of the cut. Three backups are under the default count of 5, which leaves age as
// the sole reason to delete.
TEST_F(RotatingFileTest, DropsBackupsPastTheAgeEvenUnderTheCount) {
  Plant("tavro-2026-11-15T06-29-59.999.log.gz");  // 30 days and a millisecond
  Plant("tavro-2026-11-15T06-30-00.001.log.gz");  // just within 30 days
  RotatingFile f(Log(), RotationPolicy{.max_bytes = 1}, clock_);
  ASSERT_TRUE(f.Write("a").has_value());
  ASSERT_TRUE(f.Write("b").has_value());
  ASSERT_TRUE(f.Close().has_value());
  EXPECT_THAT(Names(dir_), ElementsAre("tavro-2026-11-15T06-30-00.001.log.gz",
                                       "tavro-2026-12-15T06-30-00.000.log.gz", "tavro.log"));
}

TEST_F(RotatingFileTest, RotationsInTheSameMillisecondKeepEveryFile) {
  RotatingFile f(Log(), RotationPolicy{.max_bytes = 1}, clock_);
  // "b" pushes "a" out and "c" pushes "b" out, both at the same clock reading. The first backup
  // may or may not be gzipped by the second rotation; the expected names are the same either way.
  for (const char* s : {"a", "b", "c"}) ASSERT_TRUE(f.Write(s).has_value());
  ASSERT_TRUE(f.Close().has_value());
  EXPECT_THAT(Names(dir_), ElementsAre("tavro-2026-12-15T06-30-00.000.log.gz",
                                       "tavro-2026-12-15T06-30-00.001.log.gz", "tavro.log"));
  EXPECT_EQ(Gunzip(dir_ / "tavro-2026-12-15T06-30-00.000.log.gz") +
                Gunzip(dir_ / "tavro-2026-12-15T06-30-00.001.log.gz") + Slurp(Log()),
            "abc");
}

}  // namespace
}  // namespace tavro::logging
