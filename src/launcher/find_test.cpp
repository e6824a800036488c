#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/tempdir.hpp"
#include "control/testing.hpp"
#include "launcher/fixture_test.hpp"

namespace tavro::launcher {
namespace {

using namespace std::chrono_literals;
using control::testing::DeadPort;
using control::testing::HealthServer;
using ::testing::StartsWith;
namespace fs = std::filesystem;

const std::string kShop = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

void SaveConfig(const TempDir& dir, int port) {
  std::ofstream(fs::path(dir.path()) / "config.json")
      << nlohmann::json{{"port", port}, {"instance_id", kShop}, {"lan_mode", false}}.dump();
}

TEST(FindRunning, NeedsASetUpFolderAndLeavesItAsItWas) {
  TempDir dir;
  auto none = findRunning({}, dir.path());
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Text(), StartsWith("no Tavro set up in " + dir.path() + ": "));
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "config.json"));

  std::ofstream(fs::path(dir.path()) / "config.json") << "{not json";
  auto broken = findRunning({}, dir.path());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "parse " + dir.path() + "/config.json: invalid JSON");
}

TEST(FindRunning, TheSavedPortThenTheFallbacksOnlyForThisShop) {
  TempDir dir;
  auto other = HealthServer::Shop("another-shop");
  auto ours = HealthServer::Shop(kShop);
  const int dead = DeadPort();
  // Another shop's server on the saved port is passed over.
  SaveConfig(dir, other->Port());
  const std::vector<int> fallbacks{dead, ours->Port()};
  EXPECT_EQ(findRunningOn({}, dir.path(), fallbacks), ours->Port());
  SaveConfig(dir, ours->Port());
  EXPECT_EQ(findRunningOn({}, dir.path(), std::vector<int>{dead}), ours->Port());

  SaveConfig(dir, other->Port());
  auto missing = findRunningOn({}, dir.path(), std::vector<int>{dead});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotAnswering));
}

// A server that another process runs: watched on whichever port it answers,
// until two searches in a row find nothing.
TEST(SupervisorWatch, FollowsTheServerToAnotherPortAndEndsWhenItStopsAnswering) {
  TempDir dir;
  auto first = HealthServer::Shop(kShop);
  auto second = HealthServer::Shop(kShop);
  SaveConfig(dir, DeadPort());
  const std::vector<int> fallbacks{first->Port(), second->Port()};
  FindRunningFn find = [&](std::stop_token stop, const std::string& d) {
    return findRunningOn(stop, d, fallbacks);
  };
  // Never started: a watched server must not be replaced by a child.
  testing::Running r({.exe = "/nonexistent/tavro", .data_dir = dir.path(), .watch_only = true}, find,
                     {.health_every = 50ms});
  EXPECT_EQ(r.WaitPhase("running"), (State{.phase = "running", .port = first->Port(), .watching = true}));
  auto backup = r.sup.Backup({});
  ASSERT_FALSE(backup);
  EXPECT_TRUE(backup.error().Is(ErrNotRunning));

  first.reset();
  EXPECT_EQ(r.WaitFor([&](const State& s) { return s.port == second->Port(); }, "moved"),
            (State{.phase = "running", .port = second->Port(), .watching = true}));
  second.reset();
  const Result<void> ended = r.Ended();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().Is(ErrWatchEnded));
  EXPECT_FALSE(r.sup.Spawned());
  EXPECT_EQ(r.WaitPhase("stopped"), State{.phase = "stopped"});

  auto again = r.sup.Run({});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrRunTwice));
}

// The launcher only ever reads the newest state: what it did not read in
// time is replaced, never queued behind.
TEST(SupervisorStates, AStateNotReadYetIsReplacedByTheNewest) {
  TempDir dir;
  int searches = 0;
  FindRunningFn find = [&](std::stop_token, const std::string&) -> Result<int> {
    if (++searches == 1) return 47999;
    return Fail(ErrNotAnswering);
  };
  Supervisor sup({.data_dir = dir.path(), .watch_only = true}, find, {.health_every = 1ms});
  // "starting", "running" (watching 47999), "starting" once two searches
  // found nothing, then "stopped" as nothing answers: nobody read meanwhile.
  const Result<void> ended = sup.Run({});
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().Is(ErrWatchEnded));
  EXPECT_EQ(searches, 4);
  EXPECT_EQ(sup.States().TryNext(), State{.phase = "stopped"});
  EXPECT_EQ(sup.States().Next(), std::nullopt);  // closed after it
}

}  // namespace
}  // namespace tavro::launcher
