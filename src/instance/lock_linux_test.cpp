/*
 * Takes the lock on a temporary folder through several handles in one process and through forked
 * children, and checks who is refused, when the lock comes free and how failures are told apart.
 * The child reports its result through its exit status.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "base/tempdir.hpp"
#include "instance/lock.hpp"
#include "testkit/result.hpp"

namespace tavro::instance {
namespace {

namespace fs = std::filesystem;

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  ::tavro::TempDir tmp_;

  // Exit status of Acquire in a child process: 0 taken, 3 already running,
  // 1 any other failure.
  int AcquireInChild() const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child inherits copies of the parent's descriptors, and unlocking through such a copy
      // would free the parent's flock. _exit ends the child without running destructors, so no
      // inherited Lock is released that way.
      auto l = Acquire(dir_);
      ::_exit(l ? 0 : l.error().Is(ErrAlreadyRunning) ? 3 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, apart from the statuses 0, 1 and 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
};

TEST_F(LockTest, OneHolderAtATimeAcrossHandlesAndProcesses) {
  auto first = Acquire(dir_);
  ASSERT_THAT(first, testkit::IsOk());

  auto second = Acquire(dir_);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Is(ErrAlreadyRunning));
  EXPECT_EQ(second.error().Text(), "tavro is already running for this data folder");
  EXPECT_EQ(AcquireInChild(), 3);

  ASSERT_TRUE(first->Release().has_value());
  EXPECT_TRUE(first->Release().has_value());  // twice is harmless
  EXPECT_TRUE(fs::exists(fs::path(dir_) / "tavro.lock"));
  EXPECT_EQ(AcquireInChild(), 0);
  EXPECT_TRUE(Acquire(dir_).has_value());
}

TEST_F(LockTest, DestroyingOrMovingTheLockKeepsOwnershipRight) {
  {
    std::optional<Lock> held;
    held.emplace(Acquire(dir_).value());
    // The move leaves -1 in the source, so its destructor's Release returns before it reaches
    // flock.
    Lock moved = std::move(*held);
    held.reset();  // the moved-from shell must not free the lock
    EXPECT_EQ(AcquireInChild(), 3);
  }
  EXPECT_EQ(AcquireInChild(), 0);  // destroyed: freed
}

TEST_F(LockTest, DescriptorDoesNotLeakIntoChildren) {
  auto l = Acquire(dir_);
  ASSERT_TRUE(l.has_value());
  int found = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(e.path(), ec);
    // Descriptors whose link cannot be read, or that name another file, are passed over; the count
    // at the end proves that the loop did meet the lock's file.
    if (ec || target.filename() != "tavro.lock") continue;
    ++found;
    const int fd = std::stoi(e.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_EQ(found, 1);
}

// O_CREAT makes the file but not its folder, so open itself fails here.
TEST_F(LockTest, MissingFolderIsAnotherFailure) {
  auto l = Acquire(dir_ + "/missing");
  ASSERT_FALSE(l.has_value());
  EXPECT_FALSE(l.error().Is(ErrAlreadyRunning));
  EXPECT_TRUE(l.error().Text().starts_with("lock data folder: ")) << l.error().Text();
}

}  // namespace
}  // namespace tavro::instance
