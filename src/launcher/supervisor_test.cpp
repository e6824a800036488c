// The supervisor driving the real server (TAVRO_BIN: tavro, or tavro.exe
// under Wine) through start, status, backup, crash and restart, giving up,
// a server started by hand, and stop.
#include <gmock/gmock.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/tempdir.hpp"
#include "control/control.hpp"
#include "launcher/fixture_test.hpp"
#include "platform/child.hpp"
#include "platform/env.hpp"
#include "platform/kill_test.hpp"
#include "testkit/result.hpp"

namespace tavro::launcher {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::Running;
using testing::Sleeps;
using ::testing::StartsWith;
namespace fs = std::filesystem;

std::string Bin() { return platform::Getenv("TAVRO_BIN"); }

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The server with a port of its own choosing, never a shop's real ports.
SupervisorConfig ServeIn(const std::string& dir) {
  return {.exe = Bin(), .args = {"serve", "--data-dir", dir, "--port", "0"}, .data_dir = dir};
}

bool IsOwnRunning(const State& s) { return s.phase == "running" && s.port > 0 && !s.watching; }

TEST(SupervisorServer, StartsBacksUpRestartsAfterACrashAndStopsByQuit) {
  TempDir dir;
  Sleeps sleeps;
  SupervisorConfig cfg = ServeIn(dir.path());
  cfg.sleep = sleeps.Hook();
  Running r(cfg);
  const State first = r.WaitFor(IsOwnRunning, "running");
  EXPECT_TRUE(r.sup.Spawned());

  // The child wrote the token it was handed, once it held the shop's lock:
  // the file's token reaches it, as the `quit` command's would.
  const std::string token = Slurp(fs::path(dir.path()) / "control.token");
  EXPECT_TRUE(control::IsToken(token)) << token;
  control::Client client{.port = first.port, .token = token};
  EXPECT_TRUE(client.Do("GET", "/api/control/status", 200));

  auto made = r.sup.Backup({});
  ASSERT_THAT(made, testkit::IsOk());
  EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "backups" / made->first)) << made->first;

  // A crash: the server ends without a word. It comes back after 1 s.
  const long pid = r.sup.ChildPid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(platform::testing::KillProcess(pid));
  // A state counts only when the server it names answers: one published
  // for the child that crashed may still be on its way.
  const std::string shop = nlohmann::json::parse(Slurp(fs::path(dir.path()) / "config.json"))["instance_id"];
  r.WaitFor(
      [&](const State& s) {
        return IsOwnRunning(s) && r.sup.ChildPid() != pid && control::IsShop({}, shop, s.port, 2s);
      },
      "running again");
  EXPECT_THAT(sleeps.Asked(), ElementsAre(1s));

  const auto stopping = std::chrono::steady_clock::now();
  ASSERT_TRUE(r.sup.Stop());
  EXPECT_TRUE(r.Ended());
  // Asked to quit, it did so long before the grace of 45 s ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 40s);
  EXPECT_EQ(r.WaitPhase("stopped"), State{.phase = "stopped"});
  EXPECT_EQ(r.sup.ChildPid(), 0);
}

TEST(SupervisorServer, GivesUpAfterTheSixthCrashWithTheLastErrorLineAndRetriesAfresh) {
  TempDir dir;
  std::ofstream(fs::path(dir.path()) / "config.json") << "{not json";
  Sleeps sleeps;
  Running* self = nullptr;
  SupervisorConfig cfg = ServeIn(dir.path());
  cfg.now = sleeps.Now();
  cfg.sleep = sleeps.Hook([&](std::size_t n) {
    if (n == 6) (void)self->sup.Stop();
  });
  Running r(cfg, findRunning, {}, /*start=*/false);
  self = &r;
  r.Start();
  // Each start of the server may be slow on a busy machine: one crash at a time.
  for (std::size_t n = 1; n <= 5; ++n) ASSERT_TRUE(sleeps.WaitFor(n)) << "crash " << n;
  const std::string message =
      std::string(kKeepsStoppingMessage) + "\ntavro: parse " + dir.path() + "/config.json: invalid JSON";
  const State failed = r.WaitPhase("failed");
  EXPECT_EQ(failed.message, message);
  EXPECT_THAT(sleeps.Asked(), ElementsAre(1s, 2s, 4s, 8s, 16s));

  // Retry starts over with an empty crash window: the next crash waits 1 s
  // again, where a kept window would give up at once.
  r.sup.Retry();
  ASSERT_TRUE(sleeps.WaitFor(6));
  EXPECT_THAT(sleeps.Asked(), ElementsAre(1s, 2s, 4s, 8s, 16s, 1s));
  EXPECT_TRUE(r.Ended());
}

TEST(SupervisorServer, AProgramThatCannotStartCountsAsACrash) {
  TempDir dir;
  Sleeps sleeps;
  const std::string exe = dir.path() + "/no-such-tavro";
  Running r({.exe = exe, .data_dir = dir.path(), .now = sleeps.Now(), .sleep = sleeps.Hook()});
  EXPECT_THAT(r.WaitPhase("failed").message,
              StartsWith(std::string(kKeepsStoppingMessage) + "\nstart " + exe + ": "));
  EXPECT_THAT(sleeps.Asked(), ElementsAre(1s, 2s, 4s, 8s, 16s));
  EXPECT_TRUE(r.sup.Spawned());
}

// A server started by hand, still starting when the launcher looks: the
// launcher's child finds the shop's lock taken and exits 3; the launcher
// then watches the other server, and starts its own once that one is gone.
TEST(SupervisorServer, WatchesAServerStartedByHandAndLeavesItsTokenAlone) {
  TempDir dir;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<int> by_hand_port;
  LineSplitter lines([&](std::string line) {
    std::lock_guard lock(mu);
    if (!by_hand_port) by_hand_port = ReadyPort(line);
    cv.notify_all();
  });
  auto by_hand = platform::Child::Start(
      {.program = Bin(), .args = ServeIn(dir.path()).args}, [&](std::string_view b) { lines.Write(b); },
      nullptr);
  ASSERT_THAT(by_hand, testkit::IsOk());
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, testing::kLimit, [&] { return by_hand_port.has_value(); }));
  }
  // Where `tavro quit` and the launcher look for it.
  const fs::path config = fs::path(dir.path()) / "config.json";
  nlohmann::json saved = nlohmann::json::parse(Slurp(config));
  saved["port"] = *by_hand_port;
  std::ofstream(config) << saved.dump();
  const std::string token = Slurp(fs::path(dir.path()) / "control.token");

  // The first look comes too early and finds nothing.
  std::atomic<int> looks{0};
  FindRunningFn find = [&](std::stop_token stop, const std::string& d) -> Result<int> {
    if (looks++ == 0) return Fail(ErrNotAnswering);
    return findRunning(stop, d);
  };
  Running r(ServeIn(dir.path()), find, {.health_every = 100ms});
  const State watched = r.WaitFor([](const State& s) { return s.watching; }, "watching");
  EXPECT_EQ(watched, (State{.phase = "running", .port = *by_hand_port, .watching = true}));
  EXPECT_FALSE(r.sup.Spawned());  // its only run ended with 3
  auto backup = r.sup.Backup({});
  ASSERT_FALSE(backup);
  EXPECT_TRUE(backup.error().Is(ErrNotRunning));
  EXPECT_EQ(Slurp(fs::path(dir.path()) / "control.token"), token);

  // The hand-started server is asked to quit with the file's token.
  control::Client client{.port = *by_hand_port, .token = token};
  ASSERT_TRUE(client.Do("POST", "/api/control/quit", 202));
  EXPECT_EQ((*by_hand)->Wait(), 5);
  (*by_hand)->FinishOutput(10s);
  r.WaitFor(IsOwnRunning, "running its own");
  EXPECT_TRUE(r.sup.Spawned());
  ASSERT_TRUE(r.sup.Stop());
  EXPECT_TRUE(r.Ended());
}

}  // namespace
}  // namespace tavro::launcher
