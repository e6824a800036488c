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
#include "tray/tray.hpp"

namespace tavro::tray {
namespace {

constexpr UINT kMenuGetHandle = 0x01E1;  // MN_GETHMENU
constexpr auto kSafety = std::chrono::seconds(60);

// Whether the notification area holds the tray's icon: a change of nothing
// succeeds only for an icon it has.
bool Shown(HWND window) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = window;
  nid.uID = 1;
  return ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

// Waits until `done` holds, or gives up after a generous time.
template <class F>
bool Until(F done) {
  const auto deadline = std::chrono::steady_clock::now() + kSafety;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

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

// What a menu's text shows: "&&" is an ampersand, a lone "&" marks the
// next letter as the access key and is not shown.
std::string Shows(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && ++i == text.size()) break;
    out += text[i];
  }
  return out;
}

// The popup menu on screen, as the user sees it.
class Popup {
 public:
  // Opens the menu the way the notification area does on a right click.
  explicit Popup(HWND tray) {
    ::PostMessageW(tray, WM_APP + 1, 1, WM_RBUTTONUP);
    Until([&] {
      window_ = ::FindWindowW(L"#32768", nullptr);
      return window_ != nullptr && ::IsWindowVisible(window_);
    });
    if (window_ != nullptr) menu_ = reinterpret_cast<HMENU>(::SendMessageW(window_, kMenuGetHandle, 0, 0));
  }
  bool Open() const { return menu_ != nullptr; }

  std::vector<launcher::MenuItem> Items() const {
    std::vector<launcher::MenuItem> items;
    for (int i = 0; i < ::GetMenuItemCount(menu_); ++i) {
      const UINT state = ::GetMenuState(menu_, static_cast<UINT>(i), MF_BYPOSITION);
      if ((state & MF_SEPARATOR) != 0) {
        items.push_back({.separator = true});
        continue;
      }
      wchar_t text[256] = {};
      ::GetMenuStringW(menu_, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
      items.push_back({.title = Shows(Narrow(text)), .enabled = (state & (MF_GRAYED | MF_DISABLED)) == 0});
    }
    return items;
  }

  // Moves the highlight down to the entry at `position`, then presses Enter.
  bool Choose(int position) {
    const bool reached = Until([&] {
      if (Highlighted() == position) return true;
      const int before = Highlighted();
      ::PostMessageW(window_, WM_KEYDOWN, VK_DOWN, 0);
      return Until([&] { return Highlighted() != before; }) && Highlighted() == position;
    });
    if (!reached) return false;
    ::PostMessageW(window_, WM_CHAR, L'\r', 0);
    return true;
  }

  // Closes the menu, as the Escape key does, once it has gone.
  bool Close() {
    if (::IsWindowVisible(window_)) ::PostMessageW(window_, WM_KEYDOWN, VK_ESCAPE, 0);
    return Until([&] { return !::IsWindowVisible(window_); });
  }
  bool Gone() const {
    return Until([&] { return !::IsWindow(window_) || !::IsWindowVisible(window_); });
  }

 private:
  int Highlighted() const {
    for (int i = 0; i < ::GetMenuItemCount(menu_); ++i)
      if ((::GetMenuState(menu_, static_cast<UINT>(i), MF_BYPOSITION) & MF_HILITE) != 0) return i;
    return -1;
  }

  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
};

std::vector<launcher::MenuItem> AsShown(std::vector<launcher::MenuItem> items) {
  for (auto& i : items) {
    i.id.clear();
    if (i.separator) i.title.clear();
  }
  return items;
}

TEST(WindowsTray, ShowsItsIconAndMenuInTheNotificationAreaAndQueuesItsCommands) {
  ASSERT_TRUE(Until([] { return ::FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }))
      << "no taskbar: run under scripts/wine-desktop-run";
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
      Popup popup(window);
      ASSERT_TRUE(popup.Open());
      EXPECT_EQ(popup.Items(), AsShown(launcher::Menu(running)));
      EXPECT_TRUE(popup.Choose(0));
      EXPECT_EQ(NextClick(ui.Clicks()), "open");
      EXPECT_TRUE(popup.Gone());
    }

    const launcher::State failed{.phase = "failed", .message = "Disk full & more: see the log"};
    ui.Set(launcher::Menu(failed));  // built anew
    {
      Popup popup(window);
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
