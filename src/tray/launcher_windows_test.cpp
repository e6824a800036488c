// tavro.exe's launcher on a Windows desktop (scripts/wine-desktop-run under
// Wine): its real start-up, main loop and tray running in this process,
// with the real tavro.exe (TAVRO_BIN) as its server, seen in the
// notification area and worked through its menu; and tavro.exe started
// with a console window of its own, as Explorer starts it.
//
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/path.hpp"
#include "base/tempdir.hpp"
#include "base/wide.hpp"
#include "config/config.hpp"
#include "control/control.hpp"
#include "id/id.hpp"
#include "instance/lock.hpp"
#include "launcher/entry.hpp"
#include "launcher/tray.hpp"
#include "platform/command_line.hpp"
#include "platform/env.hpp"
#include "tray/desktop_windows_test.hpp"
#include "tray/tray.hpp"
#include "update/swap.hpp"

namespace tavro::tray {
namespace {

using launcher::MenuItem;
using testing::Until;
namespace fs = std::filesystem;

// A port of 127.0.0.1 that no one listens on now.
int FreePort() {
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 0;
  int port = 0;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (s != INVALID_SOCKET && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (s != INVALID_SOCKET) ::closesocket(s);
  ::WSACleanup();
  return port;
}

// A data folder with its saved port and instance id, as a shop has them
// once set up: a port of its own, so that its server takes none of the
// shop's real ones, and an id this test can ask the server for.
struct Shop {
  TempDir dir;
  std::string folder = PathText(PathOf(dir.path()) / "shop");
  config::Config cfg{.port = FreePort(), .instance_id = id::New()};
  Result<void> saved;

  Shop() {
    fs::create_directories(PathOf(folder));
    saved = config::Save(folder, cfg);
  }
  // Whether its server answers as this shop.
  bool Answers() const { return control::IsShop({}, cfg.instance_id, cfg.port, std::chrono::seconds(2)); }
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Describe(const std::vector<MenuItem>& items) {
  std::string out;
  for (const MenuItem& i : items)
    out += i.separator ? "\n  ----" : "\n  " + i.title + (i.enabled ? "" : " (disabled)");
  return out;
}

// The loop's tray as the program's entry hands it over, passed through
// unchanged; it tells when the loop has shown a menu.
class Watched final : public launcher::TrayUI {
 public:
  void Attach(launcher::TrayUI* tray) {
    std::lock_guard lock(mu_);
    tray_ = tray;
  }
  launcher::ClickQueue& Clicks() override { return tray_->Clicks(); }
  void Quit() override { tray_->Quit(); }
  void SetTooltip(const std::string& text) override { tray_->SetTooltip(text); }
  void Set(const std::vector<MenuItem>& items) override {
    tray_->Set(items);
    std::lock_guard lock(mu_);
    shown_.push_back(items);
    cv_.notify_all();
  }

  // Waits until the loop has shown a menu whose first entry (Open Tavro)
  // is enabled: the menu of a running server.
  bool ShowedRunning() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, testing::kSafety, [&] {
      for (const auto& items : shown_)
        if (!items.empty() && items.front().enabled) return true;
      return false;
    });
  }
  std::string Menus() {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& items : shown_) out += "\nmenu:" + Describe(items);
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  launcher::TrayUI* tray_ = nullptr;  // set before the loop calls
  std::vector<std::vector<MenuItem>> shown_;
};

// The launcher on a thread of its own, as tavro.exe runs it with no
// sub-command, but with tavro.exe as its program (it serves the shop) and
// with a note of the address it gives the browser in place of the browser.
class Launcher {
 public:
  explicit Launcher(const std::string& folder) {
    const std::string exe = platform::Getenv("TAVRO_BIN");
    launcher::UI ui{.run = [this](std::function<void(launcher::TrayUI&)> ready) -> Result<void> {
      auto sys = MakeSystemTray();
      if (!sys) return Fail(sys.error());
      return launcher::RunTray(**sys, [&](launcher::TrayUI& tray) {
        tray_.Attach(&tray);
        ready(tray_);
      });
    }};
    launcher::Deps d = launcher::RealDeps({"--data-dir", folder}, std::move(ui), interrupt_.get_token());
    d.exe = exe;
    d.swapper = [exe, version = d.version](const std::string& dir) {
      return std::make_shared<update::Swapper>(exe, dir, version);
    };
    d.open_app = [this](const std::string& address) -> Result<void> {
      std::lock_guard lock(mu_);
      opened_.push_back(address);
      return {};
    };
    ended_ = std::async(std::launch::async, [d = std::move(d)]() mutable {
               return launcher::Start(std::move(d));
             }).share();
  }
  // A test that failed half-way ends the launcher as a signal would.
  ~Launcher() {
    interrupt_.request_stop();
    ended_.wait();
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  Watched& Tray() { return tray_; }
  std::vector<std::string> Opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  // The launcher's exit code once it has ended; -1 while it still runs.
  int Ended() {
    if (ended_.wait_for(testing::kSafety) != std::future_status::ready) return -1;
    return ended_.get();
  }

 private:
  std::stop_source interrupt_;
  Watched tray_;
  std::mutex mu_;
  std::vector<std::string> opened_;
  std::shared_future<int> ended_;
};

TEST(DesktopLauncher, ShowsItsServerInTheNotificationAreaAndQuitsFromItsMenu) {
  ASSERT_FALSE(platform::Getenv("TAVRO_BIN").empty()) << "TAVRO_BIN names no tavro.exe";
  ASSERT_TRUE(Until(testing::Taskbar)) << "no taskbar: run under scripts/wine-desktop-run";
  Shop shop;
  ASSERT_GT(shop.cfg.port, 0);
  ASSERT_TRUE(shop.saved) << shop.saved.error().Text();
  const std::string& folder = shop.folder;
  const auto log = [&] { return "\nlauncher.log:\n" + Slurp(PathOf(folder) / "logs" / "launcher.log"); };

  auto running = std::make_unique<Launcher>(folder);
  // The icon is in the notification area once its window has it: a window
  // of the tray's class can be there without it.
  HWND window = nullptr;
  ASSERT_TRUE(Until([&] { return (window = testing::WindowWithIcon()) != nullptr; }))
      << "no icon in the notification area" << log();
  ASSERT_TRUE(running->Tray().ShowedRunning())
      << "the server did not come up" << running->Tray().Menus() << log();

  const std::vector<MenuItem> want = {
      {.title = "Open Tavro", .enabled = true},          {.title = "Back up now", .enabled = true},
      {.title = "Other devices: off", .enabled = false}, {.separator = true},
      {.title = "Quit Tavro", .enabled = true},
  };
  {
    // Opened by the tray window's own message, as the notification area
    // sends it on a right click; its thread takes it after every change
    // given to it before (the running menu, and the icon and tooltip the
    // tray began with).
    testing::Popup popup = testing::Popup::OpenedBy(window);
    ASSERT_TRUE(popup.Open()) << "the menu did not open";
    const std::vector<MenuItem> shown = popup.Items();
    EXPECT_EQ(shown, want) << Describe(shown);
    EXPECT_TRUE(popup.Close());
  }

  // The tooltip the icon shows.
  std::vector<HWND> icons;
  ASSERT_TRUE(Until([&] { return (icons = testing::IconWindows()).size() == 1; }))
      << icons.size() << " icons in the notification area";
  EXPECT_EQ(testing::TooltipOf(icons[0]), "Tavro");

  // Quit Tavro, chosen, ends the launcher and its server.
  testing::Popup popup = testing::Popup::OpenedBy(window);
  ASSERT_TRUE(popup.Open()) << "the menu did not open";
  ASSERT_TRUE(popup.Choose(4)) << "could not reach Quit Tavro";
  EXPECT_TRUE(popup.Gone());
  EXPECT_EQ(running->Ended(), 0) << log();
  EXPECT_FALSE(testing::Shown(window));  // the icon is gone with it
  // The shop's lock and the launcher's are free again.
  auto server_lock = instance::Acquire(folder);
  EXPECT_TRUE(server_lock) << server_lock.error().Text();
  auto own = launcher::AcquireSingle(folder);
  EXPECT_TRUE(own) << own.error().Text();
  if (own) (*own)();
  // The shop's screen was opened once, as the server first ran.
  EXPECT_EQ(running->Opened(), std::vector<std::string>{launcher::ShopURL(shop.cfg.port)});
}

// tavro.exe with `args`, started with the creation flags `flags` and no
// standard handles of its own, as Explorer or a command prompt starts it.
class Program {
 public:
  Program(const std::vector<std::string>& args, DWORD flags) {
    const std::string exe = platform::Getenv("TAVRO_BIN");
    std::wstring line = platform::internal::CommandLine(exe, args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(Widen(exe).c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                          &si, &pi))
      return;
    ::CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
  }
  ~Program() {
    if (process_ == nullptr) return;
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_, 1);
    ::CloseHandle(process_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return process_ != nullptr; }
  DWORD Pid() const { return pid_; }
  // Its exit code once it has ended; -1 while it still runs.
  long Ended() const {
    if (::WaitForSingleObject(process_, static_cast<DWORD>(testing::kSafety.count() * 1000)) != WAIT_OBJECT_0)
      return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    return static_cast<long>(code);
  }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// Whether the process `pid` is on a console, as seen from outside: this
// process, without a console of its own, can attach to that one.
bool OnAConsole(DWORD pid) {
  ::FreeConsole();
  const bool attached = ::AttachConsole(pid) != FALSE;
  if (attached) ::FreeConsole();
  return attached;
}

// Started from Explorer, a console program gets a console window of its
// own. The launcher lives in the tray and lets go of it, so no empty window
// stays open; `serve` writes its lines there and keeps it. Started from a
// command prompt, the launcher shares the prompt's console and keeps it for
// its messages.
//
// Under Wine this takes a display, as Explorer always has one: without
// one, Wine's console host cannot make the new console's window and ends,
// and the console's handles then refuse every call made on them
// (GetConsoleMode: invalid handle), so no program can tell that it writes
// to a console of its own.
TEST(DesktopLauncher, LetsGoOfAConsoleMadeForItAloneAndKeepsOneItShares) {
  ASSERT_FALSE(platform::Getenv("TAVRO_BIN").empty()) << "TAVRO_BIN names no tavro.exe";
  ASSERT_TRUE(Until(testing::Taskbar)) << "no taskbar: run under scripts/wine-desktop-run";
  struct Case {
    const char* name;
    bool launcher;
    bool own_console;  // else this process's, as a prompt shares its own
    bool keeps;
  };
  const Case cases[] = {
      {"the launcher from Explorer", true, true, false},
      {"the launcher from a command prompt", true, false, true},
      {"serve from Explorer", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shop shop;
    ASSERT_GT(shop.cfg.port, 0);
    ASSERT_TRUE(shop.saved) << shop.saved.error().Text();
    const std::string& folder = shop.folder;
    std::vector<std::string> args = {"--data-dir", folder, "--background"};
    if (!c.launcher) args = {"serve", "--data-dir", folder};

    ::FreeConsole();
    if (!c.own_console) {
      ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
    }
    Program tavro(args, c.own_console ? CREATE_NEW_CONSOLE : 0);
    ASSERT_TRUE(tavro.Started()) << ::GetLastError();
    // The server answers once the launcher's start, which lets go of the
    // console first of all, has come that far.
    ASSERT_TRUE(Until([&] { return shop.Answers(); })) << "no server answers on port " << shop.cfg.port;
    if (c.own_console) {
      EXPECT_EQ(OnAConsole(tavro.Pid()), c.keeps);
    } else {
      std::vector<DWORD> on(8);
      on.resize(std::min<DWORD>(::GetConsoleProcessList(on.data(), 8), 8));
      EXPECT_EQ(std::find(on.begin(), on.end(), tavro.Pid()) != on.end(), c.keeps)
          << on.size() << " processes on this console";
      ::FreeConsole();
    }

    Program quit({"quit", "--data-dir", folder}, CREATE_NO_WINDOW);
    ASSERT_TRUE(quit.Started());
    EXPECT_EQ(quit.Ended(), 0);
    EXPECT_EQ(tavro.Ended(), c.launcher ? 0 : 5);
  }
}

}  // namespace
}  // namespace tavro::tray
