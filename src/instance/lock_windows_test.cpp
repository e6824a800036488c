#include <gtest/gtest.h>

#include <filesystem>

#include "base/path.hpp"
#include "base/tempdir.hpp"
#include "instance/lock.hpp"

namespace tavro::instance {
namespace {

namespace fs = std::filesystem;

// A folder name outside the system's code page: the lock must open the
// file in it, not a mangled neighbour.
constexpr const char* kWideName = "Kasse \xC3\x9C \xE2\x82\xAC \xE5\xBA\x97";

TEST(LockWindows, OneHolderAtATimeInAFolderWithAnyLetters) {
  TempDir tmp;
  const std::string dir = tmp.path() + "\\" + kWideName;
  ASSERT_TRUE(fs::create_directory(PathOf(dir)));

  auto first = Acquire(dir);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(fs::exists(PathOf(dir) / "tavro.lock"));

  // A second handle, even in this process, is refused while the first holds.
  auto second = Acquire(dir);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(ErrAlreadyRunning)) << second.error().Text();

  ASSERT_TRUE(first->Release());
  EXPECT_TRUE(first->Release()) << "a second release does nothing";
  auto again = Acquire(dir);
  EXPECT_TRUE(again) << again.error().Text();
}

TEST(LockWindows, AMissingFolderIsALockFailureNotAnotherServer) {
  TempDir tmp;
  auto l = Acquire(tmp.path() + "\\absent");
  ASSERT_FALSE(l);
  EXPECT_FALSE(l.error().Is(ErrAlreadyRunning));
  EXPECT_TRUE(l.error().Text().starts_with("lock data folder: open ")) << l.error().Text();
}

}  // namespace
}  // namespace tavro::instance
