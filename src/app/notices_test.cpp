#include "app/notices.hpp"

#include <gtest/gtest.h>

#include "db/testing.hpp"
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

}  // namespace
}  // namespace tavro::app
