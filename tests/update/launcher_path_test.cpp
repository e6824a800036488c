// The launcher's install of a staged release, end to end: a copy of the
// v1.4.0 test build in a program folder of the test's own runs as the
// launcher (no display, so without a tray) with a v1.5.0 staged in its
// data folder; it swaps it in and starts its successor from the new file,
// which checks its own server and commits, or, when the new version dies
// as it starts, the old launcher rolls it back and starts v1.4.0 again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "http.hpp"
#include "launcher.hpp"
#include "process.hpp"
#include "update/stage_test.hpp"

namespace tavro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* kPlatform = "linux-amd64";

std::string Build(const std::string& name) { return std::string(TAVRO_TEST_BUILDS) + "/" + name; }
std::string Hash(const std::string& path) { return update::HashFile(path).value_or("<unreadable>"); }

class LauncherPath : public ::testing::Test {
 protected:
  LauncherPath() {
    fs::copy_file(Build("tavro_v1_4_0"), exe);
    // The saved port, so that its own server does not take the shop's
    // real ones.
    std::ofstream(data.File("config.json")) << json{{"port", FreePort()}}.dump();
  }
  ~LauncherPath() override {
    // Whatever launcher runs in the end ends with its server.
    Process quit(Program{exe}, {"quit", "--data-dir", data.path()});
    quit.Wait();
    WaitLauncherGone();
  }

  std::unique_ptr<Process> Launch() {
    return std::make_unique<Process>(
        Program{exe}, std::vector<std::string>{"--data-dir", data.path(), "--background"},
        std::vector<std::string>{
            "DISPLAY=", "WAYLAND_DISPLAY=", "TAVRO_TEST_UPDATE_KEY=" + key.PublicKeyText(),
            std::string("TAVRO_TEST_PLATFORM=") + kPlatform});
  }

  // Waits until no launcher holds the data folder (blocking on its lock).
  bool WaitLauncherGone() {
    auto freed = std::async(std::launch::async, [path = data.File("launcher.lock")] {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      const bool ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
      if (fd >= 0) ::close(fd);
      return ok;
    });
    return freed.wait_for(Process::kPatience) == std::future_status::ready && freed.get();
  }

  update::SwapState State() {
    auto st = update::ReadSwapState(data.path());
    return st && *st ? **st : update::SwapState{};
  }

  TempDir data;
  TempDir prog;
  const std::string exe = prog.File("tavro");
  update::testing::Signer key;
};

TEST_F(LauncherPath, AStagedVersionIsInstalledAndTheNewLauncherCommitsIt) {
  update::testing::StageRelease(data.path(), "v1.5.0", Build("tavro_v1_5_0"), key, kPlatform);
  auto old = Launch();
  // The old launcher hands over, and ends once the new one has verified
  // its server.
  EXPECT_EQ(old->Wait(), 0) << old->Stderr();
  EXPECT_EQ(Hash(exe), Hash(Build("tavro_v1_5_0")));
  EXPECT_EQ(Hash(exe + ".old"), Hash(Build("tavro_v1_4_0")));
  EXPECT_EQ(State().phase, "committed") << old->Stderr();
  EXPECT_FALSE(fs::exists(data.File("updates")));
  ASSERT_TRUE(WaitLogged(data.File("logs/launcher.log"), "launcher: the server is running"));
  const int port = json::parse(update::testing::ReadAll(data.File("config.json"))).value("port", 0);
  EXPECT_EQ(json::parse(Http(port).Get("/api/health").body).value("version", ""), "v1.5.0");
}

TEST_F(LauncherPath, ANewVersionThatDiesAsItStartsIsRolledBackByTheOldLauncher) {
  update::testing::StageRelease(data.path(), "v1.5.0", Build("tavro_v1_5_0_crashing"), key, kPlatform);
  auto old = Launch();
  EXPECT_EQ(old->Wait(), 0) << old->Stderr();
  const std::string err = old->Stderr();
  EXPECT_NE(err.find("update: the new version did not start; going back to the previous one"),
            std::string::npos)
      << err;
  EXPECT_EQ(Hash(exe), Hash(Build("tavro_v1_4_0")));
  EXPECT_EQ(Hash(exe + ".failed"), Hash(Build("tavro_v1_5_0_crashing")));
  const update::SwapState st = State();
  EXPECT_EQ(st.phase, "rolled_back");
  EXPECT_EQ(st.note, "v1.5.0 did not pass its health check");
  // v1.4.0 runs again, started by the old launcher.
  ASSERT_TRUE(WaitLogged(data.File("logs/launcher.log"), "launcher: the server is running"));
  const int port = json::parse(update::testing::ReadAll(data.File("config.json"))).value("port", 0);
  EXPECT_EQ(json::parse(Http(port).Get("/api/health").body).value("version", ""), "v1.4.0");
}

}  // namespace
}  // namespace tavro::testing
