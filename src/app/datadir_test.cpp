#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "base/tempdir.hpp"
#include "testkit/result.hpp"

namespace tavro::app {
namespace {

namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777u; }

class DataDir : public ::testing::Test {
 protected:
  ::tavro::TempDir tmp_;
  fs::path root_ = tmp_.path();
};

TEST_F(DataDir, TheDataFolderAndWhatItHoldsAreTheOwnersOnly) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows folders have access lists in place of mode bits";
#endif
  // Even with nothing masked the new parents are not writable by others, and
  // the data folder itself is the owner's alone.
  const mode_t old_mask = ::umask(0);
  const fs::path dir = root_ / "a" / "b" / "Tavro";
  const Result<void> made = MakeDataDir(dir.string());
  ::umask(old_mask);
  ASSERT_THAT(made, testkit::IsOk());
  for (const fs::path& p : {root_ / "a", root_ / "a" / "b"}) EXPECT_EQ(ModeOf(p), 0755u) << p;
  EXPECT_EQ(ModeOf(dir), 0700u);

  // What an earlier build left readable becomes private; a link is neither
  // followed nor changed, and the owner's own bits stay as they were.
  const fs::path outside = root_ / "outside.txt";
  std::ofstream(outside) << "x";
  fs::permissions(outside, fs::perms(0644), fs::perm_options::replace);
  fs::create_directories(dir / "logs" / "old");
  std::ofstream(dir / "logs" / "tavro.log") << "x";
  std::ofstream(dir / "logs" / "old" / "tavro-1.log") << "x";
  std::ofstream(dir / "tavro.lock") << "";
  fs::create_symlink(outside, dir / "link");
  const struct {
    fs::path path;
    unsigned before, after;
  } cases[] = {{dir, 0755, 0700},
               {dir / "logs", 0775, 0700},
               {dir / "logs" / "old", 0755, 0700},
               {dir / "logs" / "tavro.log", 0644, 0600},
               {dir / "logs" / "old" / "tavro-1.log", 0666, 0600},
               {dir / "tavro.lock", 0400, 0400}};
  for (const auto& c : cases) fs::permissions(c.path, fs::perms(c.before), fs::perm_options::replace);
  ASSERT_TRUE(MakeDataDir(dir.string()));
  for (const auto& c : cases) EXPECT_EQ(ModeOf(c.path), c.after) << c.path;
  EXPECT_EQ(ModeOf(outside), 0644u);
}

TEST_F(DataDir, AFileInTheWayFails) {
  std::ofstream(root_ / "file") << "x";
  const Result<void> made = MakeDataDir((root_ / "file" / "Tavro").string());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Text(), "mkdir " + (root_ / "file").string() + ": not a directory");
}

}  // namespace
}  // namespace tavro::app
