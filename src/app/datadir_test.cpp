#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "base/tempdir.hpp"

namespace tavro::app {
namespace {

namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777u; }

class DataDir : public ::testing::Test {
 protected:
  ::tavro::TempDir tmp_;
  fs::path root_ = tmp_.path();
};

TEST_F(DataDir, NewFoldersAre0755AndAnExistingOneKeepsItsMode) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows folders have access lists in place of mode bits";
#endif
  // Even with nothing masked the new folders are not writable by others.
  const mode_t old_mask = ::umask(0);
  const fs::path dir = root_ / "a" / "b" / "Tavro";
  const Result<void> made = MakeDataDir(dir.string());
  ::umask(old_mask);
  ASSERT_TRUE(made) << made.error().Text();
  for (const fs::path& p : {root_ / "a", root_ / "a" / "b", dir}) EXPECT_EQ(ModeOf(p), 0755u) << p;

  // An owner who made the folder private keeps it private.
  fs::permissions(dir, fs::perms(0700), fs::perm_options::replace);
  ASSERT_TRUE(MakeDataDir(dir.string()));
  EXPECT_EQ(ModeOf(dir), 0700u);
}

TEST_F(DataDir, AFileInTheWayFails) {
  std::ofstream(root_ / "file") << "x";
  const Result<void> made = MakeDataDir((root_ / "file" / "Tavro").string());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Text(), "mkdir " + (root_ / "file").string() + ": not a directory");
}

}  // namespace
}  // namespace tavro::app
