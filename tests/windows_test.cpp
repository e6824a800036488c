// tavro.exe, the Windows build, from the outside under Wine: the ready line,
// a shop set up and selling, the instance lock, quit, the console's Ctrl-C,
// in a data folder whose name is not ASCII, a launcher killed hard, and the
// launcher itself.
//
// TAVRO_BIN names tavro.exe, TAVRO_LAUNCHER_DRIVER the launcher's test
// driver (launcher_driver.exe) and TAVRO_WINE_RUN the script that runs a
// Windows program under Wine (its prefix from WINEPREFIX).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "http.hpp"
#include "launcher.hpp"
#include "process.hpp"
#include "raw.hpp"
#include "wine.hpp"

namespace tavro::testing {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

class WindowsServe : public ::testing::Test {
 protected:
  TempDir dir_;
  // A data folder with letters from three scripts and a space: its name
  // must reach the file system intact, not as the ANSI code page's guess.
  fs::path folder_ = fs::path(dir_.path()) / "Kasse Ü € 店";
  std::vector<std::string> Serve() { return {"serve", "--data-dir", WindowsPath(folder_), "--port", "0"}; }
};

TEST_F(WindowsServe, ShopSetUpSellsLocksAndQuits) {
  auto server = Start(Serve());
  auto ready = server->WaitReady(0, kStartLimit);
  ASSERT_TRUE(ready) << server->Stdout() << server->Stderr();
  EXPECT_EQ(ready->boot.size(), 36u);
  // The database is in the folder named exactly as given.
  EXPECT_TRUE(fs::exists(folder_ / "tavro.db"));
  EXPECT_TRUE(fs::exists(folder_ / "config.json"));

  Http http(ready->port);
  auto made =
      http.Json("POST", "/api/setup",
                R"({"shop_name":"Ama's Shop","shop_phone":"024","owner_name":"Ama","owner_pin":"1234"})");
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string owner_id = json::parse(made.body)["id"];
  // Signing in again with the PIN (hashed and checked by the Windows build).
  auto wrong = http.Json("POST", "/api/auth/login", json{{"user_id", owner_id}, {"pin", "9999"}}.dump());
  EXPECT_EQ(wrong.Code(), "wrong_pin") << wrong.body;
  const std::string owner =
      CookieOf(http.Json("POST", "/api/auth/login", json{{"user_id", owner_id}, {"pin", "1234"}}.dump()));
  ASSERT_FALSE(owner.empty());

  auto product = http.Json("POST", "/api/products", R"({
      "name":"Rice","category_id":null,"base_unit":"kg","allow_negative_stock":false,"aliases":[],
      "variants":[{"name":"","sku":"","reorder_level_milli":0,
                   "units":[{"name":"kg","factor_milli":1000,"price_pesewas":1500,"is_default":true}],
                   "opening":{"qty_milli":25000,"cost_pesewas_per_base":1200}}]})",
                           {{"Cookie", owner}});
  ASSERT_EQ(product.status, 201) << product.body;
  auto stock = http.Get("/api/stock", {{"Cookie", owner}});
  ASSERT_EQ(stock.status, 200) << stock.body;
  EXPECT_NE(stock.body.find("25000"), std::string::npos) << stock.body;

  // A second server on the same folder stops at once with 3.
  Outcome second = RunExe(Serve());
  EXPECT_EQ(second.code, 3) << second.err;
  EXPECT_EQ(second.err, "Tavro is already running.\n");

  // quit finds the server through the saved port, so point it at this one.
  json saved = json::parse(std::ifstream(folder_ / "config.json"));
  saved["port"] = ready->port;
  std::ofstream(folder_ / "config.json") << saved.dump(2);
  Outcome quit = RunExe({"quit", "--data-dir", WindowsPath(folder_)});
  EXPECT_EQ(quit.code, 0) << quit.err;
  EXPECT_EQ(quit.out, "Tavro is closing.\n");
  EXPECT_EQ(server->Wait(kStartLimit), 5) << server->Stderr();

  // What was written is there on the next start.
  auto again = Start(Serve());
  auto ready2 = again->WaitReady(0, kStartLimit);
  ASSERT_TRUE(ready2) << again->Stderr();
  auto kept = Http(ready2->port).Get("/api/stock", {{"Cookie", owner}});
  EXPECT_EQ(kept.status, 200) << kept.body;
  EXPECT_NE(kept.body.find("25000"), std::string::npos) << kept.body;
}

// Wine turns an interrupt of its process into the console's Ctrl-C event,
// which the program sees through its console control handler as on Windows.
TEST_F(WindowsServe, ConsoleCtrlCStopsGracefully) {
  auto server = Start(Serve());
  ASSERT_TRUE(server->WaitReady(0, kStartLimit)) << server->Stderr();
  server->Signal(SIGINT);
  EXPECT_EQ(server->Wait(kStartLimit), 0) << server->Stderr();
  // The lock went with it: the folder can be served again.
  auto next = Start(Serve());
  ASSERT_TRUE(next->WaitReady(0, kStartLimit)) << next->Stderr();
  next->Signal(SIGINT);
  EXPECT_EQ(next->Wait(kStartLimit), 0) << next->Stderr();
}

// The launcher's job closes when its process ends, however it ends, and
// the job's end takes the server child with it.
TEST_F(WindowsServe, ALauncherKilledHardTakesItsServerWithIt) {
  const char* driver = std::getenv("TAVRO_LAUNCHER_DRIVER");
  ASSERT_TRUE(driver && *driver) << "TAVRO_LAUNCHER_DRIVER is not set";
  Process launcher(Wine(), {driver, WindowsPath(folder_), WindowsPath(TavroBin()), "serve", "--data-dir",
                            WindowsPath(folder_), "--port", "0"});
  const int port = RunningPort(launcher, kStartLimit);
  ASSERT_GT(port, 0) << launcher.Stdout() << launcher.Stderr();
  RawConn conn(port);
  ASSERT_TRUE(conn.Ok());

  launcher.Signal(SIGKILL);
  EXPECT_TRUE(conn.ReadUntilClosed(Process::kPatience)) << "the server outlived its launcher";
  // Its lock went with it.
  auto next = Start(Serve());
  ASSERT_TRUE(next->WaitReady(0, kStartLimit)) << next->Stderr();
  next->Signal(SIGINT);
  EXPECT_EQ(next->Wait(kStartLimit), 0) << next->Stderr();
}

// tavro.exe as the shop owner starts it, without a display (so without a
// tray): it runs its own server, and `quit` ends both.
TEST_F(WindowsServe, TheLauncherRunsItsServerAndEndsWithIt) {
  fs::create_directories(folder_);
  // Its server's saved port, so that it takes none of the shop's real ones.
  std::ofstream(folder_ / "config.json") << json{{"port", FreePort()}}.dump();
  auto launcher =
      Start({"--data-dir", WindowsPath(folder_), "--background"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
  ASSERT_TRUE(launcher->WaitStderr("msg=\"launcher: the server is running\"", kStartLimit))
      << launcher->Stderr();
  // A second launcher for the folder leaves at once.
  Outcome second = RunExe({"--data-dir", WindowsPath(folder_), "--background"});
  EXPECT_EQ(second.code, 0) << second.err;

  Outcome quit = RunExe({"quit", "--data-dir", WindowsPath(folder_)});
  EXPECT_EQ(quit.code, 0) << quit.err;
  EXPECT_EQ(launcher->Wait(kStartLimit), 0) << launcher->Stderr();
  EXPECT_NE(launcher->Stderr().find("launcher: the server has quit; closing"), std::string::npos)
      << launcher->Stderr();
  EXPECT_TRUE(fs::exists(folder_ / "logs" / "launcher.log"));
}

}  // namespace
}  // namespace tavro::testing
