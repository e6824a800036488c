/*
 * Runs the file functions on Windows inside a folder with a non-ASCII name, so every path has to
 * survive the conversion between the program's text and the system's wide names. The fixture
 * builds that folder anew for each test, and its helpers give full paths and list what is left.
 * Outcomes are read back through ReadFile and the listing, which shows both content and stray
 * files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/path.hpp"
#include "base/tempdir.hpp"
#include "fsx/fsx.hpp"

namespace tavro::fsx {
namespace {

namespace fs = std::filesystem;

// A data folder whose name is outside the system's code page.
class WideFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The escapes are UTF-8 bytes, so the name does not depend on the encoding of the source file.
    dir_ = tmp_.path() + "\\Kasse \xC3\x9C \xE2\x82\xAC \xE5\xBA\x97";
    ASSERT_TRUE(fs::create_directory(PathOf(dir_)));
  }
  std::string File(const std::string& name) const { return dir_ + "\\" + name; }
  std::set<std::string> Entries() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(PathOf(dir_))) out.insert(PathText(e.path().filename()));
    return out;
  }

  TempDir tmp_;
  std::string dir_;
};

TEST_F(WideFolder, AtomicWriteReplacesAnExistingFileAndLeavesNoTemporary) {
  ASSERT_TRUE(WriteFileAtomic(File("config.json"), "old", 0600));
  // The second write meets an existing target, which must be replaced rather than refused.
  ASSERT_TRUE(WriteFileAtomic(File("config.json"), "new", 0600));
  auto got = ReadFile(File("config.json"));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "new");
  EXPECT_EQ(Entries(), std::set<std::string>{"config.json"});
}

TEST_F(WideFolder, FailuresNameTheTargetAndLeaveNothing) {
  const auto missing = ReadFile(File("absent.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist));

  // The parent folder is missing, so not even a temporary file can be made; the error still names
  // the full target.
  const std::string nowhere = File("no-folder") + "\\config.json";
  const auto w = WriteFileAtomic(nowhere, "x", 0600);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().Text().starts_with("write " + nowhere + ": ")) << w.error().Text();
  EXPECT_TRUE(Entries().empty());
}

TEST_F(WideFolder, RenameNoReplaceKeepsAnExistingTarget) {
  ASSERT_TRUE(WriteFileAtomic(File("a"), "A", 0644));
  ASSERT_TRUE(WriteFileAtomic(File("b"), "B", 0644));
  // A refused rename must leave both files with their own content; the later rename to the free
  // name "c" shows that "a" was still usable.
  const auto refused = RenameNoReplace(File("a"), File("b"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("rename " + File("a") + ": ")) << refused.error().Text();
  EXPECT_EQ(*ReadFile(File("a")), "A");
  EXPECT_EQ(*ReadFile(File("b")), "B");

  ASSERT_TRUE(RenameNoReplace(File("a"), File("c")));
  EXPECT_EQ(Entries(), (std::set<std::string>{"b", "c"}));
  EXPECT_EQ(*ReadFile(File("c")), "A");
}

TEST_F(WideFolder, OutFileAndPrivateFiles) {
  auto out = OutFile::Create(File("backup.key"), 0600, true);
  ASSERT_TRUE(out) << out.error().Text();
  ASSERT_TRUE(out->Write("secret"));
  ASSERT_TRUE(out->Sync());
  ASSERT_TRUE(out->Close());
  // Close leaves the file in place, so a second exclusive creation must fail, and the read below
  // shows that the attempt did not truncate it.
  EXPECT_FALSE(OutFile::Create(File("backup.key"), 0600, true))
      << "exclusive creation refuses an existing file";
  EXPECT_EQ(*ReadFile(File("backup.key")), "secret");

  EXPECT_TRUE(MakePrivate(File("backup.key"), false));
  EXPECT_TRUE(MakePrivate(File("absent"), false)) << "a missing file stays missing";
  // With create set, the missing file appears and is empty.
  ASSERT_TRUE(MakePrivate(File("control.token"), true));
  EXPECT_EQ(*ReadFile(File("control.token")), "");
  EXPECT_EQ(*ReadFile(File("backup.key")), "secret") << "still readable by its owner";
}

TEST_F(WideFolder, StaleTemporariesGoOthersStay) {
  // Only config.json-123.tmp fits the pattern: the others lack a character after the dash, lack
  // the dash, or belong to a name not asked for.
  for (const char* name : {"config.json-123.tmp", "config.json-.tmp", "config.json.tmp", "other-1.tmp"})
    ASSERT_TRUE(WriteFileAtomic(File(name), "x", 0644));
  ASSERT_TRUE(RemoveStaleTemps(dir_, {"config.json"}));
  EXPECT_EQ(Entries(), (std::set<std::string>{"config.json-.tmp", "config.json.tmp", "other-1.tmp"}));
}

TEST_F(WideFolder, SyncFolderWorksOrIsNoFailure) {
  EXPECT_TRUE(SyncFolder(dir_));
  // Leniency covers folders that cannot be synced, not a folder that is missing.
  EXPECT_FALSE(SyncFolder(File("absent")));
}

}  // namespace
}  // namespace tavro::fsx
