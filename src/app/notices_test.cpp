#include "app/notices.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "db/testing.hpp"
#include "fsx/fsx.hpp"
#include "system/notices.hpp"

namespace tavro::app {
namespace {

std::vector<std::string> Ids(const std::string& dir) {
  std::vector<std::string> ids;
  auto list = system::ListNotices(dir);
  EXPECT_TRUE(list);
  for (const auto& n : *list) ids.push_back(n.id);
  return ids;
}

TEST(StartupNotices, PortChangeNoticeFollowsThePortsInUse) {
  db::TempDir dir;
  // Busy twice in a row: one notice.
  ClearStaleLANPortNotices(dir.path(), NoteLANPortChanged(dir.path(), 47815, 47816));
  ClearStaleLANPortNotices(dir.path(), NoteLANPortChanged(dir.path(), 47815, 47816));
  EXPECT_EQ(Ids(dir.path()), (std::vector<std::string>{"lan_port_changed-47815-47816"}));
  // Another fallback the next time: only the newest pair is left.
  ClearStaleLANPortNotices(dir.path(), NoteLANPortChanged(dir.path(), 47815, 47825));
  EXPECT_EQ(Ids(dir.path()), (std::vector<std::string>{"lan_port_changed-47815-47825"}));
  const auto notices = system::ListNotices(dir.path()).value();
  EXPECT_EQ(notices[0].message.rfind(
                "Port 47815 was busy, so Tavro is using 47825 today. Devices must open http://", 0),
            0u);
  // The saved port back: gone, other notices stay.
  ASSERT_TRUE(system::AddNotice(dir.path(), {.id = "x", .kind = "restored", .message = "m", .at = {}}));
  ClearStaleLANPortNotices(dir.path(), "");
  EXPECT_EQ(Ids(dir.path()), (std::vector<std::string>{"x"}));
}

TEST(StartupNotices, DamagedKeyNoticeOnceUntilDismissed) {
  db::TempDir dir;
  NoteBackupKeyDamaged(dir.path());
  NoteBackupKeyDamaged(dir.path());
  auto ids = Ids(dir.path());
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(system::DismissNotice(dir.path(), ids[0]));
  NoteBackupKeyDamaged(dir.path());
  EXPECT_EQ(Ids(dir.path()).size(), 1u);
}

TEST(DiskFullNotices, ANoticeTheFullDiskRefusedWaitsForItsRetry) {
  std::mutex mu;
  std::condition_variable changed;
  int posts = 0;
  auto stop = detail::StartDiskFullTask(
      [&] {
        // The notice's own write meets the full disk too.
        (void)fsx::DiskFull("write notices.json: No space left on device");
        {
          std::lock_guard lock(mu);
          ++posts;
        }
        changed.notify_all();
        return false;
      },
      std::chrono::hours(1));
  (void)fsx::DiskFull("write tavro.db: No space left on device");
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return posts >= 1; });
  }
  stop();
  // Its own failure did not set it trying again without a pause.
  EXPECT_EQ(posts, 1);
}

}  // namespace
}  // namespace tavro::app
