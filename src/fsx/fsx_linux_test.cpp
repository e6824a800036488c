/*
 * Exercises atomic writes, the stale-file sweep, reading and the privacy change on real files, and
 * judges them by stat and directory listings as well as by the returned errors. Each test works in
 * a temporary folder from the fixture. Comparing the folder's whole listing with an expected set
 * catches both leftover temporary files and wrongly deleted ones. Tests that change the umask or
 * the current folder put it back before any check that could end them early, and the file-size
 * limit is confined to a forked child.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/tempdir.hpp"
#include "fsx/fsx.hpp"
#include "testkit/result.hpp"

namespace tavro::fsx {
namespace {

namespace fs = std::filesystem;

// Suites take this fixture through aliases, so each reports under its own name while sharing the
// helpers.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  ::tavro::TempDir tmp_;

  std::set<std::string> Entries() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  void Put(const std::string& name, const std::string& data) { std::ofstream(dir_ / name) << data; }
  std::string Get(const std::string& name) const { return ReadFile((dir_ / name).string()).value(); }
  unsigned ModeOf(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::stat((dir_ / name).c_str(), &st), 0);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100600 gives
    // 0600.
    return st.st_mode & 07777;
  }

  fs::path dir_;
};

using WriteFileAtomicTest = TempDir;

TEST_F(WriteFileAtomicTest, ReplacesContentWithExactModeWhateverTheUmask) {
  struct Case {
    mode_t umask;
    unsigned mode;
  };
  // Umask 077 with mode 0644 is the telling case: creation alone would give 0644 & ~077 = 0600, so
  // the exact mode has to be set regardless of the umask. The old file's 0666 shows that its mode
  // is not inherited either.
  for (const Case c : {Case{022, 0600}, Case{0, 0600}, Case{077, 0644}, Case{0, 0644}}) {
    const mode_t old = ::umask(c.umask);
    Put("f", "old");
    ::chmod((dir_ / "f").c_str(), 0666);
    auto r = WriteFileAtomic((dir_ / "f").string(), "new content", c.mode);
    ::umask(old);
    // Checked only once the umask is back: a failed ASSERT returns from the test at once, and the
    // umask belongs to the whole process.
    ASSERT_THAT(r, testkit::IsOk());
    EXPECT_EQ(Get("f"), "new content");
    EXPECT_EQ(ModeOf("f"), c.mode) << "umask " << c.umask;
    EXPECT_EQ(Entries(), std::set<std::string>{"f"});
  }
}

TEST_F(WriteFileAtomicTest, CreatesMissingFileAndWritesEmptyContent) {
  ASSERT_TRUE(WriteFileAtomic((dir_ / "a").string(), "", 0600).has_value());
  EXPECT_EQ(Get("a"), "");
  EXPECT_EQ(ModeOf("a"), 0600u);
}

TEST_F(WriteFileAtomicTest, BareNameWritesInCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  // The path has no folder part, so the current folder must serve as the place for the temporary
  // file and the rename.
  auto r = WriteFileAtomic("bare.json", "{}", 0644);
  fs::current_path(before);
  ASSERT_THAT(r, testkit::IsOk());
  EXPECT_EQ(Get("bare.json"), "{}");
}

TEST_F(WriteFileAtomicTest, FailedRenameLeavesTargetAndNoTemp) {
  // A file cannot be renamed over a directory, so the failure comes late, when the new content
  // would take the target's place.
  fs::create_directory(dir_ / "target");
  Put("target/inside", "keep");
  const std::string path = (dir_ / "target").string();
  auto r = WriteFileAtomic(path, "x", 0600);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("write " + path + ": ")) << r.error().Text();
  EXPECT_EQ(Get("target/inside"), "keep");
  EXPECT_EQ(Entries(), std::set<std::string>{"target"});
}

TEST_F(WriteFileAtomicTest, FailedCreateNamesTarget) {
  const std::string path = (dir_ / "no-such-folder" / "f").string();
  // The error must carry the path the caller asked for, not the temporary file's name.
  auto r = WriteFileAtomic(path, "x", 0600);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("write " + path + ": ")) << r.error().Text();
}

// A write cut short by the file-size limit: the old content stays and the
// half-written temporary file is gone. Run in a child so the limit does not
// touch the test runner's own files.
TEST_F(WriteFileAtomicTest, FailedWriteLeavesOldFileAndNoTemp) {
  Put("f", "old");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, writing past the limit returns an error instead of killing the child.
    // The 4096 bytes below cannot fit into 1024, so the write is cut short.
    struct rlimit lim {
      1024, 1024
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto r = WriteFileAtomic((dir_ / "f").string(), std::string(4096, 'x'), 0600);
    ::_exit(!r.has_value() && r.error().Text().starts_with("write ") ? 0 : 1);
  }
  // The child reports through its exit status alone, 0 for the expected failure and 1 otherwise.
  // It leaves by _exit so that the runner's exit handlers do not run a second time.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Get("f"), "old");
  EXPECT_EQ(Entries(), std::set<std::string>{"f"});
}

TEST_F(WriteFileAtomicTest, ConcurrentWritersLeaveOneWholeContent) {
  // Each writer uses a single letter, so a mixture or a truncated file equals neither string.
  const std::string a(100000, 'a'), b(100000, 'b');
  std::thread t([&] {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(WriteFileAtomic((dir_ / "f").string(), a, 0600).has_value());
  });
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(WriteFileAtomic((dir_ / "f").string(), b, 0600).has_value());
  t.join();
  const std::string got = Get("f");
  EXPECT_TRUE(got == a || got == b);
  EXPECT_EQ(Entries(), std::set<std::string>{"f"});
}

using RemoveStaleTempsTest = TempDir;

TEST_F(RemoveStaleTempsTest, DeletesOnlyTempsOfTheNames) {
  // The near misses have nothing between dash and suffix, no dash, text after ".tmp", a name not
  // asked for, or a prefix before a wanted name.
  for (const char* f : {"config.json-123.tmp", "config.json-.tmp", "config.json.tmp", "config.json-1.tmp.bak",
                        "config.json", "notices.json-9.tmp", "other-1.tmp", "xconfig.json-1.tmp"})
    Put(f, "x");
  // These match by name but must stay: a directory, a file in a subfolder, which is not searched,
  // and a link, although it points to a regular file.
  fs::create_directory(dir_ / "config.json-1.tmp");
  fs::create_directory(dir_ / "sub");
  Put("sub/config.json-5.tmp", "x");
  fs::create_symlink(dir_ / "config.json", dir_ / "config.json-link.tmp");

  ASSERT_TRUE(RemoveStaleTemps(dir_.string(), {"config.json", "notices.json"}).has_value());
  // Only config.json-123.tmp and notices.json-9.tmp are gone.
  EXPECT_EQ(Entries(), (std::set<std::string>{"config.json-.tmp", "config.json.tmp", "config.json-1.tmp.bak",
                                              "config.json", "other-1.tmp", "xconfig.json-1.tmp",
                                              "config.json-1.tmp", "sub", "config.json-link.tmp"}));
  EXPECT_TRUE(fs::exists(dir_ / "sub" / "config.json-5.tmp"));
}

TEST_F(RemoveStaleTempsTest, MissingFolderFails) {
  auto r = RemoveStaleTemps((dir_ / "missing").string(), {"config.json"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("remove stale temp files: ")) << r.error().Text();
}

using ReadFileTest = TempDir;

TEST_F(ReadFileTest, MissingFileIsNotExist) {
  auto r = ReadFile((dir_ / "missing").string());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrNotExist));
  auto d = ReadFile(dir_.string());  // a folder: a read error, but not "missing"
  ASSERT_FALSE(d.has_value());
  EXPECT_FALSE(d.error().Is(ErrNotExist));
}

using MakePrivateTest = TempDir;

TEST_F(MakePrivateTest, TakesGroupAndOthersOffAndCreatesOwnerOnly) {
  const mode_t old = ::umask(0);  // creation must not rely on the umask
  Put("shared", "data");
  ::chmod((dir_ / "shared").c_str(), 0664);
  Put("readonly", "");
  ::chmod((dir_ / "readonly").c_str(), 0444);
  EXPECT_TRUE(MakePrivate((dir_ / "shared").string(), false));
  EXPECT_TRUE(MakePrivate((dir_ / "readonly").string(), false));
  EXPECT_TRUE(MakePrivate((dir_ / "new").string(), true));
  EXPECT_TRUE(MakePrivate((dir_ / "absent").string(), false));
  ::umask(old);
  EXPECT_EQ(ModeOf("shared"), 0600u);
  EXPECT_EQ(Get("shared"), "data");
  // Bits are only taken away: 0444 becomes 0400, and the owner gains no write permission.
  EXPECT_EQ(ModeOf("readonly"), 0400u);
  EXPECT_EQ(ModeOf("new"), 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "absent"));

  // A link in the file's place is refused, and its target keeps its mode.
  Put("other", "");
  ::chmod((dir_ / "other").c_str(), 0644);
  fs::create_symlink(dir_ / "other", dir_ / "link");
  // Even with create set, the existing link makes the open itself fail, so no mode is touched.
  auto r = MakePrivate((dir_ / "link").string(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("open " + (dir_ / "link").string() + ": ", 0), 0u) << r.error().Text();
  EXPECT_EQ(ModeOf("other"), 0644u);
}

}  // namespace
}  // namespace tavro::fsx
