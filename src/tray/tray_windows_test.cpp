// The Windows tray in a real notification area: run on a desktop with a
// taskbar (scripts/wine-desktop-run under Wine), the menu driven with the
// keys a user would press.
//
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/wide.hpp"
#include "launcher/tray.hpp"
#include "logging/logging.hpp"
#include "tray/desktop_windows_test.hpp"
#include "tray/tray.hpp"

namespace tavro::tray {
namespace {

using testing::kSafety;
using testing::Popup;
using testing::Shown;
using testing::Until;

std::optional<std::string> NextClick(launcher::ClickQueue& clicks) {
  std::stop_source give_up;
  std::jthread safety([&](std::stop_token done) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, done, kSafety, [] { return false; });
    if (!done.stop_requested()) give_up.request_stop();
  });
  return clicks.Next(give_up.get_token());
}

std::vector<launcher::MenuItem> AsShown(std::vector<launcher::MenuItem> items) {
  for (auto& i : items) {
    i.id.clear();
    if (i.separator) i.title.clear();
  }
  return items;
}

TEST(WindowsTray, ShowsItsIconAndMenuInTheNotificationAreaAndQueuesItsCommands) {
  ASSERT_TRUE(Until(testing::Taskbar)) << "no taskbar: run under scripts/wine-desktop-run";
  logging::Capture log;
  auto tray = MakeSystemTray();
  ASSERT_TRUE(tray) << tray.error().Text();
  HWND window = nullptr;
  const Result<void> ran = launcher::RunTray(**tray, [&](launcher::TrayUI& ui) {
    window = ::FindWindowW(L"TavroTray", nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(Shown(window));

    const launcher::State running{
        .phase = "running", .lan_mode = true, .lan_urls = {"http://10.0.0.5:47815"}};
    ui.Set(launcher::Menu({.phase = "starting"}));
    ui.Set(launcher::Menu(running));  // changed in place: two entries enabled, a title changed
    ui.SetTooltip("Tavro: backed up & safe");
    {
      Popup popup = Popup::OpenedBy(window);
      ASSERT_TRUE(popup.Open());
      EXPECT_EQ(popup.Items(), AsShown(launcher::Menu(running)));
      EXPECT_TRUE(popup.Choose(0));
      EXPECT_EQ(NextClick(ui.Clicks()), "open");
      EXPECT_TRUE(popup.Gone());
    }

    const launcher::State failed{.phase = "failed", .message = "Disk full & more: see the log"};
    ui.Set(launcher::Menu(failed));  // built anew
    {
      Popup popup = Popup::OpenedBy(window);
      ASSERT_TRUE(popup.Open());
      EXPECT_EQ(popup.Items(), AsShown(launcher::Menu(failed)));
      EXPECT_TRUE(popup.Choose(4));  // Retry
      EXPECT_EQ(NextClick(ui.Clicks()), "retry");
      EXPECT_TRUE(popup.Gone());
    }
    EXPECT_TRUE(Shown(window));
  });
  ASSERT_TRUE(ran) << ran.error().Text();
  EXPECT_FALSE(Shown(window));  // taken out of the notification area at the end
  for (const std::string& line : log.Lines()) ADD_FAILURE() << line;  // every change taken
}

}  // namespace
}  // namespace tavro::tray
