// The Linux tray on a real display (Xvfb) and a private session bus, where a
// stand-in panel (testdata/panel.py) takes the item's registration and reads
// its menu and title over the bus as a desktop's panel does.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/testenv.hpp"
#include "launcher/tray.hpp"
#include "testkit/result.hpp"
#include "tray/desktop_test.hpp"
#include "tray/tray.hpp"

namespace tavro::tray {
namespace {

using nlohmann::json;

// The menu as the panel reads it, once it shows `items`.
json Menu(testing::Desktop& desktop, const std::vector<launcher::MenuItem>& items) {
  json want = json::array();
  for (const auto& i : items)
    want.push_back(
        {{"label", i.separator ? "" : i.title}, {"enabled", i.enabled}, {"separator", i.separator}});
  const json got = desktop.Ask({{"op", "menu"}, {"want", want}});
  EXPECT_EQ(got.value("menu", json()), want);
  return got;
}

// The one desktop of this process: it outlives the tests (testing::Desktop).
testing::Desktop& TheDesktop() {
  static testing::Desktop desktop(TAVRO_TRAY_PANEL);
  return desktop;
}

// The next click, or none after a generous wait.
std::optional<std::string> NextClick(launcher::ClickQueue& clicks) {
  std::stop_source give_up;
  std::jthread safety([&](std::stop_token done) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, done, std::chrono::seconds(60), [] { return false; });
    if (!done.stop_requested()) give_up.request_stop();
  });
  return clicks.Next(give_up.get_token());
}

// Before any display is opened in this process: once GTK has one, it keeps it.
TEST(LinuxTray, FailsPlainlyWithoutADisplay) {
  const struct {
    const char* display;
    const char* message;
  } cases[] = {{nullptr, "no display for the tray"}, {":65534", "cannot open the display :65534"}};
  for (const auto& c : cases) {
    UnsetEnv("WAYLAND_DISPLAY");
    if (c.display == nullptr) {
      UnsetEnv("DISPLAY");
    } else {
      SetEnv("DISPLAY", c.display);
    }
    const auto tray = MakeSystemTray();
    ASSERT_FALSE(tray) << c.message;
    EXPECT_NE(tray.error().Text().find(c.message), std::string::npos) << tray.error().Text();
  }
}

TEST(LinuxTray, ShowsItsMenuAndTitleOnTheBusAndQueuesItsClicks) {
  testing::Desktop& desktop = TheDesktop();
  ASSERT_EQ(desktop.Problem(), "");
  auto tray = MakeSystemTray();
  ASSERT_THAT(tray, testkit::IsOk());

  const Result<void> ran = launcher::RunTray(**tray, [&](launcher::TrayUI& ui) {
    // The tooltip, which such an item does not have, is its title.
    EXPECT_EQ(desktop.Ask({{"op", "title"}, {"want", "Tavro"}}).value("title", ""), "Tavro");
    const json icon = desktop.Ask({{"op", "icon"}});
    const std::string png = icon.value("folder", "") + "/" + icon.value("name", "") + ".png";
    std::ifstream file(png, std::ios::binary);
    std::string head(8, '\0');
    file.read(head.data(), 8);
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n") << png;

    ui.Set(launcher::Menu({.phase = "starting"}));
    Menu(desktop, launcher::Menu({.phase = "starting"}));
    const launcher::State running{
        .phase = "running", .lan_mode = true, .lan_urls = {"http://10.0.0.5:47815"}};
    ui.Set(launcher::Menu(running));  // the same entries, two of them enabled now and a title changed
    Menu(desktop, launcher::Menu(running));
    EXPECT_EQ(desktop.Ask({{"op", "click"}, {"label", "Open Tavro"}}).value("clicked", false), true);
    EXPECT_EQ(NextClick(ui.Clicks()), "open");

    const launcher::State failed{.phase = "failed",
                                 .message = "Another copy of Tavro is using this shop's data."};
    ui.Set(launcher::Menu(failed));  // entries added: built anew
    ui.SetTooltip(launcher::Tooltip(failed));
    Menu(desktop, launcher::Menu(failed));
    EXPECT_EQ(desktop.Ask({{"op", "title"}, {"want", "Tavro needs attention"}}).value("title", ""),
              "Tavro needs attention");
    // A disabled entry gives no click, even when the bus is asked for one.
    EXPECT_EQ(desktop.Ask({{"op", "click"}, {"label", failed.message}}).value("clicked", false), true);
    EXPECT_EQ(desktop.Ask({{"op", "click"}, {"label", "Retry"}}).value("clicked", false), true);
    EXPECT_EQ(NextClick(ui.Clicks()), "retry");
  });
  ASSERT_THAT(ran, testkit::IsOk());
  // Once the tray has ended, its item is off the bus.
  EXPECT_EQ(desktop.Ask({{"op", "gone"}}).value("gone", false), true);
}

}  // namespace
}  // namespace tavro::tray
