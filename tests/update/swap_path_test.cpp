// The launcher's install, health check and rollback on real programs: test
// builds of other versions (a healthy v1.5.0, one whose server never comes
// up, one that migrates the database further) put in place of a v1.4.0 in
// a program folder of the test's own, their servers started from there,
// and the swapper stopped the hard way at each step by a driver process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "backup/backup.hpp"
#include "fsx/fsx.hpp"
#include "fsx/rename.hpp"
#include "http.hpp"
#include "process.hpp"
#include "testkit/result.hpp"
#include "update/release_folder_test.hpp"
#include "update/stage_test.hpp"
#include "update/swap.hpp"

namespace tavro::testing {
namespace {

namespace fs = std::filesystem;
using update::Swapper;
using update::SwapState;
using update::testing::Signer;

constexpr const char* kPlatform = "linux-amd64";

std::string Build(const std::string& name) { return std::string(TAVRO_TEST_BUILDS) + "/" + name; }
std::string Hash(const std::string& path) {
  return update::HashFile(path).value_or("<" + path + " unreadable>");
}

// The hash of a test build, read once.
const std::string& BuildHash(const std::string& name) {
  static std::map<std::string, std::string> known;
  auto it = known.find(name);
  if (it == known.end()) it = known.emplace(name, Hash(Build(name))).first;
  return it->second;
}

// A data folder and a program folder holding E, a copy of a test build.
class SwapPath : public ::testing::Test {
 protected:
  SwapPath() { Install(Build("tavro_v1_4_0")); }

  void Install(const std::string& binary) {
    fs::copy_file(binary, exe, fs::copy_options::overwrite_existing);
  }

  // Stages `binary` as `version`, as the server's checker leaves it.
  void Stage(const std::string& version, const std::string& binary) {
    update::testing::StageRelease(data.path(), version, binary, key, kPlatform);
  }

  update::SwapperOptions Options() const {
    update::SwapperOptions o;
    o.public_key = key.PublicKey();
    o.platform = kPlatform;
    return o;
  }
  std::unique_ptr<Swapper> Make(const std::string& current) {
    return std::make_unique<Swapper>(exe, data.path(), current, Options());
  }

  // The version of the program at `path`, told by its bytes.
  std::string VersionOf(const std::string& path) {
    const std::string h = Hash(path);
    if (h == BuildHash("tavro_v1_4_0") || h == Hash(prog.File("v1.4.0"))) return "v1.4.0";
    for (const char* b : {"tavro_v1_5_0", "tavro_v1_5_0_unhealthy", "tavro_v1_5_0_migrating"})
      if (h == BuildHash(b)) return "v1.5.0";
    if (h == Hash(prog.File("v1.5.0"))) return "v1.5.0";
    return "unknown";
  }

  // Small stand-ins for the two programs, for the tests of the swap alone.
  void StandIns() {
    update::testing::WriteAll(prog.File("v1.4.0"), "the program, v1.4.0");
    update::testing::WriteAll(prog.File("v1.5.0"), "the program, v1.5.0");
    Install(prog.File("v1.4.0"));
  }

  // What the following launcher starts do before anything else: the
  // program at E settles, and starts again (from E) while it asks to.
  void Settle() {
    for (int start = 0; start < 3; ++start) {
      auto out = Make(VersionOf(exe))->Reconcile();
      ASSERT_THAT(out.result, testkit::IsOk());
      if (!out.relaunch) return;
    }
    ADD_FAILURE() << "still asking to start again";
  }

  // The swapper in a process of its own, stopped by the kill signal at `point`.
  void Killed(const std::string& op, const std::string& current, const std::string& point) {
    Process driver(Program{Build("swap_driver")},
                   {op, exe, data.path(), current, key.PublicKeyText(), kPlatform},
                   {"TAVRO_TEST_CRASH_AT=" + point});
    EXPECT_EQ(driver.Wait(), 128 + SIGKILL) << driver.Stdout() << driver.Stderr();
  }

  SwapState State() {
    auto st = update::ReadSwapState(data.path());
    EXPECT_TRUE(st && *st);
    return st && *st ? **st : SwapState{};
  }

  // The server of the program at E, and the version it answers.
  std::unique_ptr<Process> Serve() {
    return std::make_unique<Process>(
        Program{exe}, std::vector<std::string>{"serve", "--data-dir", data.path(), "--port", "0"});
  }
  static update::HealthProbe Probe(int port) {
    return [port](std::stop_token) -> Result<std::string> {
      auto r = Http(port).Get("/api/health");
      if (r.status != 200) return Fail("the server is not answering");
      return nlohmann::json::parse(r.body).value("version", "");
    };
  }
  static void Stop(Process& server) {
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Stderr();
  }

  TempDir data;
  TempDir prog;
  const std::string exe = prog.File("tavro");
  Signer key;
};

TEST_F(SwapPath, ANewVersionIsInstalledAndCommittedOnceItsServerAnswers) {
  {  // the shop as it was
    auto server = Serve();
    ASSERT_TRUE(server->WaitReady()) << server->Stderr();
    Stop(*server);
  }
  Stage("v1.5.0", Build("tavro_v1_5_0"));
  auto out = Make("v1.4.0")->PrepareSwap();
  ASSERT_THAT(out.result, testkit::IsOk());
  ASSERT_TRUE(out.relaunch);
  EXPECT_EQ(VersionOf(exe), "v1.5.0");
  EXPECT_EQ(VersionOf(exe + ".old"), "v1.4.0");

  // The relaunched launcher settles nothing, starts its server, verifies.
  auto next = Make("v1.5.0");
  ASSERT_TRUE(next->Reconcile().result);
  auto server = Serve();
  auto ready = server->WaitReady();
  ASSERT_TRUE(ready) << server->Stderr();
  auto verified = next->Verify({}, Probe(ready->port), std::chrono::seconds(120));
  ASSERT_THAT(verified, testkit::IsOk());
  EXPECT_EQ(State().phase, "committed");
  EXPECT_FALSE(fs::exists(data.File("updates")));
  Stop(*server);
}

TEST_F(SwapPath, AVersionWhoseServerNeverComesUpIsRolledBack) {
  Stage("v1.5.0", Build("tavro_v1_5_0_unhealthy"));
  ASSERT_TRUE(Make("v1.4.0")->PrepareSwap().relaunch);
  auto next = Make("v1.5.0");
  auto server = Serve();
  EXPECT_EQ(server->Wait(), 1);
  // Its server stopped, so every answer counts at once.
  auto verdict = next->Verify({}, Probe(1), std::chrono::milliseconds(0));
  ASSERT_FALSE(verdict);
  EXPECT_TRUE(verdict.error().Is(update::ErrNotHealthy));
  auto back = next->Rollback();
  ASSERT_THAT(back.result, testkit::IsOk());
  EXPECT_TRUE(back.relaunch);
  EXPECT_EQ(VersionOf(exe), "v1.4.0");
  EXPECT_EQ(Hash(exe + ".failed"), Hash(Build("tavro_v1_5_0_unhealthy")));
  EXPECT_EQ(State().note, "v1.5.0 did not pass its health check");

  auto previous = Serve();
  auto ready = previous->WaitReady();
  ASSERT_TRUE(ready) << previous->Stderr();
  EXPECT_EQ(Probe(ready->port)({}).value_or(""), "v1.4.0");
  Stop(*previous);
}

TEST_F(SwapPath, ARollbackPutsAMigratedDatabaseBackForThePreviousVersion) {
  {  // a shop with its owner, so that a migration is preceded by a snapshot
    auto server = Serve();
    auto ready = server->WaitReady();
    ASSERT_TRUE(ready) << server->Stderr();
    const nlohmann::json body{
        {"shop_name", "Ama's Shop"}, {"shop_phone", "024"}, {"owner_name", "Ama"}, {"owner_pin", "1234"}};
    ASSERT_EQ(Http(ready->port).Json("POST", "/api/setup", body.dump()).status, 201);
    Stop(*server);
  }
  const std::int64_t before = backup::LiveSchemaVersion(data.path()).value_or(-1);
  Stage("v1.5.0", Build("tavro_v1_5_0_migrating"));
  ASSERT_TRUE(Make("v1.4.0")->PrepareSwap().relaunch);
  {  // the new version migrates at its first start, then fails its check
    auto server = Serve();
    ASSERT_TRUE(server->WaitReady()) << server->Stderr();
    Stop(*server);
  }
  ASSERT_EQ(backup::LiveSchemaVersion(data.path()).value_or(-1), 900);
  auto back = Make("v1.5.0")->Rollback();
  ASSERT_THAT(back.result, testkit::IsOk());
  const auto migration = backup::ReadMigrationState(data.path());
  ASSERT_TRUE(migration && *migration);
  const SwapState st = State();
  EXPECT_EQ(st.note,
            "v1.5.0 did not pass its health check; the database goes back to " + (*migration)->snapshot);
  EXPECT_FALSE(st.db_pending);

  // The previous version's server puts the database back and runs.
  auto previous = Serve();
  auto ready = previous->WaitReady();
  ASSERT_TRUE(ready) << previous->Stderr();
  EXPECT_EQ(Probe(ready->port)({}).value_or(""), "v1.4.0");
  Stop(*previous);
  EXPECT_EQ(backup::LiveSchemaVersion(data.path()).value_or(-1), before);
}

TEST_F(SwapPath, AnInstallKilledAtAnyStepIsFinishedAtTheNextStart) {
  StandIns();
  for (const char* point : {"swap-swapping", "swap-between-renames", "swap-before-swapped"}) {
    SCOPED_TRACE(point);
    Install(prog.File("v1.4.0"));
    ASSERT_TRUE(update::ClearSwapState(data.path()));
    Stage("v1.5.0", prog.File("v1.5.0"));
    Killed("prepare", "v1.4.0", point);
    ASSERT_TRUE(fs::exists(exe));
    Settle();
    EXPECT_EQ(VersionOf(exe), "v1.5.0");
    EXPECT_EQ(VersionOf(exe + ".old"), "v1.4.0");
    const SwapState st = State();
    EXPECT_EQ(st.phase, "swapped");
    EXPECT_EQ(st.from, "v1.4.0");
    EXPECT_EQ(st.to, "v1.5.0");
  }
}

TEST_F(SwapPath, ARollbackKilledAtAnyStepIsFinishedAtTheNextStart) {
  StandIns();
  for (const char* point : {"rollback-between-renames", "rollback-before-record"}) {
    SCOPED_TRACE(point);
    Install(prog.File("v1.4.0"));
    Stage("v1.5.0", prog.File("v1.5.0"));
    ASSERT_TRUE(update::ClearSwapState(data.path()));
    ASSERT_TRUE(Make("v1.4.0")->PrepareSwap().relaunch);
    Killed("rollback", "v1.5.0", point);
    ASSERT_TRUE(fs::exists(exe));
    Settle();
    // A new version still in place fails its check again.
    if (State().phase == "swapped" && VersionOf(exe) == "v1.5.0") {
      auto again = Make("v1.5.0")->Rollback();
      ASSERT_THAT(again.result, testkit::IsOk());
      Settle();
    }
    EXPECT_EQ(VersionOf(exe), "v1.4.0");
    EXPECT_EQ(VersionOf(exe + ".failed"), "v1.5.0");
    EXPECT_EQ(State().phase, "rolled_back");
  }
}

TEST_F(SwapPath, TheProgramsPathIsNeverMissing) {
  std::atomic<bool> done{false};
  std::atomic<long> checks{0}, missing{0};
  std::thread watcher([&] {
    while (!done.load()) {
      if (::access(exe.c_str(), F_OK) != 0) missing.fetch_add(1);
      checks.fetch_add(1);
    }
  });
  StandIns();
  for (int i = 0; i < 20; ++i) {
    const std::string version = "v1.5." + std::to_string(i);
    Stage(version, prog.File("v1.5.0"));
    auto in = Make("v1.4.0")->PrepareSwap();
    ASSERT_TRUE(in.relaunch) << (in.result ? "" : in.result.error().Text());
    auto back = Make(version)->Rollback();
    ASSERT_TRUE(back.relaunch) << (back.result ? "" : back.result.error().Text());
  }
  done = true;
  watcher.join();
  EXPECT_GT(checks.load(), 0);
  EXPECT_EQ(missing.load(), 0) << "of " << checks.load() << " checks";
}

TEST_F(SwapPath, AProgramFolderThisAccountMayNotChangeIsAPermissionFailure) {
  StandIns();
  Stage("v1.5.0", prog.File("v1.5.0"));
  update::testing::Unwritable locked(prog.path());
  if (!locked.ok()) GTEST_SKIP() << "this file system cannot make the folder unwritable";
  auto out = Make("v1.4.0")->PrepareSwap();
  ASSERT_FALSE(out.result);
  EXPECT_TRUE(out.result.error().Is(fsx::ErrAccessDenied)) << out.result.error().Text();
  EXPECT_FALSE(out.relaunch);
  EXPECT_EQ(VersionOf(exe), "v1.4.0");
  EXPECT_FALSE(fs::exists(exe + ".new"));
  EXPECT_FALSE(fs::exists(data.File("update-state.json")));
}

}  // namespace
}  // namespace tavro::testing
