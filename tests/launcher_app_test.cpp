// The launcher as the shop owner starts it (`tavro` with no sub-command),
// without a display, so its tray is the one that has none: its command
// line, one launcher per data folder, and a server started by hand that it
// watches and leaves alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "http.hpp"
#include "process.hpp"

namespace tavro::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY="};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LauncherApp, ACommandLineErrorPrintsItsUsageAndExits1) {
  TempDir dir;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--data-dir", dir.path(), "--background", "extra"}, "usage: tavro [--data-dir DIR] [--background]\n"},
      {{"--nope"}, "flag provided but not defined: -nope\nUsage of tavro:\n"},
      {{"-background=maybe"}, "invalid boolean value \"maybe\" for -background"},
  };
  for (const auto& [args, want] : cases) {
    const Outcome o = RunToEnd(args, kNoDisplay);
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find(want), std::string::npos) << o.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("launcher.lock")));
}

// A shop whose server was started by hand, on a port of its own that
// config.json then names, as if it had been saved.
class HandServer : public ::testing::Test {
 protected:
  HandServer() {
    auto ready = server.WaitReady();
    port = ready ? ready->port : 0;
    json cfg = json::parse(Slurp(dir.File("config.json")));
    cfg["port"] = port;
    std::ofstream(dir.File("config.json"), std::ios::trunc) << cfg.dump(2);
  }
  ~HandServer() override {
    server.Signal(SIGTERM);
    server.Wait();
  }
  std::unique_ptr<Process> Launcher() {
    return std::make_unique<Process>(std::vector<std::string>{"--data-dir", dir.path(), "--background"},
                                     kNoDisplay);
  }
  static constexpr const char* kRunning = "msg=\"launcher: the server is running\"";

  TempDir dir;
  Process server{{"serve", "--data-dir", dir.path(), "--port", "0"}};
  int port = 0;
};

// 20 double starts in all, in four tests of five that may run side by side:
// each start of a sanitizer build takes seconds on a loaded machine.
class DoubleStart : public HandServer, public ::testing::WithParamInterface<int> {};

TEST_P(DoubleStart, OfTwoLaunchersStartedAtOnceOneRunsAndTheOtherExits0) {
  ASSERT_GT(port, 0) << server.Stderr();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto a = Launcher();
    auto b = Launcher();
    // Whichever ends first is the second launcher.
    Process* loser = nullptr;
    for (auto deadline = std::chrono::steady_clock::now() + Process::kPatience;
         !loser && std::chrono::steady_clock::now() < deadline;) {
      if (a->Wait(5ms)) loser = a.get();
      if (!loser && b->Wait(5ms)) loser = b.get();
    }
    ASSERT_TRUE(loser) << "neither launcher ended";
    Process* winner = loser == a.get() ? b.get() : a.get();
    EXPECT_EQ(loser->Wait(), 0) << loser->Stderr();
    ASSERT_TRUE(winner->WaitStderr(kRunning)) << winner->Stderr();
    EXPECT_FALSE(winner->Wait(0ms)) << "both launchers ended";
    winner->Signal(SIGTERM);
    EXPECT_EQ(winner->Wait(), 0) << winner->Stderr();
  }
}

INSTANTIATE_TEST_SUITE_P(FiveRounds, DoubleStart, ::testing::Range(0, 4));

TEST_F(HandServer, ALauncherWatchesItAndSettlesNoUpdate) {
  ASSERT_GT(port, 0) << server.Stderr();
  const std::string version = json::parse(Http(port).Get("/api/health").body).value("version", "");
  // An install of this version that looks interrupted: settled, it would
  // be redone (the record removed), which no server beside it may see.
  const std::string record =
      json{{"phase", "swapping"}, {"from", version}, {"to", "v99.0.0"}, {"at", "2026-01-01T00:00:00Z"}}
          .dump();
  std::ofstream(dir.File("update-state.json"), std::ios::trunc) << record;

  auto launcher = Launcher();
  ASSERT_TRUE(launcher->WaitStderr(kRunning)) << launcher->Stderr();
  const std::string err = launcher->Stderr();
  EXPECT_NE(
      err.find("msg=\"launcher: this shop's server is already running; updates wait for the next start\" "
               "port=" +
               std::to_string(port)),
      std::string::npos)
      << err;
  EXPECT_NE(err.find("watching=true"), std::string::npos) << err;
  launcher->Signal(SIGTERM);
  EXPECT_EQ(launcher->Wait(), 0) << launcher->Stderr();
  EXPECT_EQ(Slurp(dir.File("update-state.json")), record);
  // The launcher's own log, beside the server's.
  EXPECT_NE(Slurp(dir.File("logs/launcher.log")).find("\"launcher: the server is running\""),
            std::string::npos);
  // Watched, not stopped: the server still answers.
  EXPECT_EQ(Http(port).Get("/api/health").status, 200);
}

}  // namespace
}  // namespace tavro::testing
