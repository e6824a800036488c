// The Linux tray on a real display (Xvfb) and a private session bus, where a
// stand-in panel (testdata/panel.py) takes the item's registration and reads
// its menu and title over the bus as a desktop's panel does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "tray/tray.hpp"

extern char** environ;

namespace tavro::tray {
namespace {

using nlohmann::json;

// A program of the test's, with its standard input and output as pipes
// when asked, and one more write end passed on as descriptor 3.
struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output, or what it writes on descriptor 3

  static Child Start(std::vector<std::string> args, bool talk) {
    Child c;
    int to[2] = {-1, -1}, from[2] = {-1, -1};
    if ((talk && ::pipe2(to, O_CLOEXEC) != 0) || ::pipe2(from, O_CLOEXEC) != 0) return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (talk) {
      posix_spawn_file_actions_adddup2(&fa, to[0], 0);
      posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    } else {
      posix_spawn_file_actions_adddup2(&fa, from[1], 3);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (talk) ::close(to[0]);
    ::close(from[1]);
    c.in = to[1];
    c.out = from[0];
    return c;
  }

  // The next line it writes (without its line feed); empty at its end.
  std::string ReadLine() {
    std::string line;
    char ch = 0;
    while (::read(out, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
  }

  void Stop(int sig) {
    if (in >= 0) ::close(in);
    if (pid > 0 && sig != 0) ::kill(pid, sig);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    if (out >= 0) ::close(out);
    pid = in = out = -1;
  }
};

// A display and a session bus with a panel on it, for this process.
class Desktop {
 public:
  Desktop() {
    xvfb_ =
        Child::Start({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "320x240x24"}, false);
    const std::string display = xvfb_.ReadLine();
    if (display.empty()) {
      ADD_FAILURE() << "Xvfb did not start (scripts/install-deps installs xvfb)";
      return;
    }
    SetEnv("DISPLAY", ":" + display);
    SetEnv("NO_AT_BRIDGE", "1");  // no accessibility bus to start
    UnsetEnv("WAYLAND_DISPLAY");
    // Debian's own Python: the modules for the bus are installed for it.
    panel_ = Child::Start({"dbus-run-session", "--", "/usr/bin/python3", TAVRO_TRAY_PANEL}, true);
    const std::string hello = panel_.ReadLine();
    const json bus = json::parse(hello, nullptr, false);
    if (!bus.is_object() || !bus.contains("bus")) {
      ADD_FAILURE() << "the panel did not start (dbus, python3-dbus): " << hello;
      return;
    }
    SetEnv("DBUS_SESSION_BUS_ADDRESS", bus["bus"].get<std::string>());
  }
  ~Desktop() {
    panel_.Stop(0);  // its input closed, it ends, and the bus with it
    xvfb_.Stop(SIGTERM);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  json Ask(const json& request) {
    const std::string line = request.dump() + "\n";
    if (::write(panel_.in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return {{"error", "the panel has gone"}};
    const std::string reply = panel_.ReadLine();
    const json got = json::parse(reply, nullptr, false);
    if (!got.is_object()) return {{"error", "the panel answered " + reply}};
    return got;
  }

  // The menu as the panel reads it, once it shows `items`.
  json Menu(const std::vector<launcher::MenuItem>& items) {
    json want = json::array();
    for (const auto& i : items)
      want.push_back(
          {{"label", i.separator ? "" : i.title}, {"enabled", i.enabled}, {"separator", i.separator}});
    const json got = Ask({{"op", "menu"}, {"want", want}});
    EXPECT_EQ(got.value("menu", json()), want);
    return got;
  }

 private:
  Child xvfb_, panel_;
};

// The one desktop of this process. It outlives the test: GTK keeps its
// display open until the process ends, and a display gone under it would
// end the process.
Desktop& TheDesktop() {
  static Desktop desktop;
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
  Desktop& desktop = TheDesktop();
  if (::testing::Test::HasFailure()) return;
  auto tray = MakeSystemTray();
  ASSERT_TRUE(tray) << tray.error().Text();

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
    desktop.Menu(launcher::Menu({.phase = "starting"}));
    const launcher::State running{
        .phase = "running", .lan_mode = true, .lan_urls = {"http://10.0.0.5:47815"}};
    ui.Set(launcher::Menu(running));  // the same entries, two of them enabled now and a title changed
    desktop.Menu(launcher::Menu(running));
    EXPECT_EQ(desktop.Ask({{"op", "click"}, {"label", "Open Tavro"}}).value("clicked", false), true);
    EXPECT_EQ(NextClick(ui.Clicks()), "open");

    const launcher::State failed{.phase = "failed",
                                 .message = "Another copy of Tavro is using this shop's data."};
    ui.Set(launcher::Menu(failed));  // entries added: built anew
    ui.SetTooltip(launcher::Tooltip(failed));
    desktop.Menu(launcher::Menu(failed));
    EXPECT_EQ(desktop.Ask({{"op", "title"}, {"want", "Tavro needs attention"}}).value("title", ""),
              "Tavro needs attention");
    // A disabled entry gives no click, even when the bus is asked for one.
    EXPECT_EQ(desktop.Ask({{"op", "click"}, {"label", failed.message}}).value("clicked", false), true);
    EXPECT_EQ(desktop.Ask({{"op", "click"}, {"label", "Retry"}}).value("clicked", false), true);
    EXPECT_EQ(NextClick(ui.Clicks()), "retry");
  });
  ASSERT_TRUE(ran) << ran.error().Text();
  // Once the tray has ended, its item is off the bus.
  EXPECT_EQ(desktop.Ask({{"op", "gone"}}).value("gone", false), true);
}

}  // namespace
}  // namespace tavro::tray
