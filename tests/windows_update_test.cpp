// tavro.exe's update path under Wine, end to end: a copy of the Windows
// v1.4.0 test build in a program folder of the test's own runs as the
// launcher (no display, so without a tray); its server finds a release on
// the test's HTTPS release folder (release_server.py, the manifest signed by
// openssl), downloads, checks and stages it, and stops for the install on
// the owner's request; the launcher swaps the executable (the two renames
// of Windows) and starts its successor from the new file, which checks its
// own server and commits, or, when the new version dies as it starts, the
// old launcher rolls it back and starts v1.4.0 again.
//
// TAVRO_WINDOWS_BUILDS names the folder of the Windows test builds
// (tavro_v1_4_0.exe, tavro_v1_5_0.exe, tavro_v1_5_0_crashing.exe).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "http.hpp"
#include "launcher.hpp"
#include "process.hpp"
#include "update/release_folder_test.hpp"
#include "wine.hpp"

namespace tavro::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using update::testing::ReadAll;

constexpr const char* kPlatform = "windows-amd64";
constexpr const char* kRunning = "launcher: the server is running";

std::string Build(const std::string& name) {
  const char* dir = std::getenv("TAVRO_WINDOWS_BUILDS");
  if (!dir || !*dir) throw std::runtime_error("TAVRO_WINDOWS_BUILDS is not set");
  return std::string(dir) + "/" + name;
}

// Whether two files hold the same bytes (a missing file holds none).
::testing::AssertionResult SameFile(const std::string& a, const std::string& b) {
  if (!fs::exists(a)) return ::testing::AssertionFailure() << a << " is missing";
  if (ReadAll(a) == ReadAll(b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " is not " << b;
}

class WindowsUpdate : public ::testing::Test {
 protected:
  WindowsUpdate() {
    fs::copy_file(Build("tavro_v1_4_0.exe"), exe_);
    // The saved port, so that its own server does not take the shop's real
    // ones.
    std::ofstream(data_.File("config.json")) << json{{"port", FreePort()}}.dump();
  }
  ~WindowsUpdate() override {
    // Whatever launcher runs in the end (started by another, so not a
    // child of this test) ends with its server.
    const int closed = Count("launcher: the server has quit; closing");
    if (RunExe(WindowsPath(exe_), {"quit", "--data-dir", WindowsPath(data_.path())}).code == 0) {
      EXPECT_TRUE(WaitLogged(Log(), "launcher: the server has quit; closing", closed + 1));
    }
  }

  // The release `binary` as v1.5.0 on the release folder.
  void Publish(const std::string& binary) {
    const std::string bytes = ReadAll(binary);
    rel_.Put("dl/tavro.exe", bytes);
    const std::string sha = update::testing::Run({"sha256sum", rel_.Root() + "/dl/tavro.exe"}).substr(0, 64);
    const std::string manifest =
        json{{"version", "v1.5.0"},
             {"notes", ""},
             {"files",
              {{kPlatform, {{"url", rel_.URL("/dl/tavro.exe")}, {"sha256", sha}, {"size", bytes.size()}}}}}}
            .dump();
    rel_.Put("manifest.json", manifest);
    rel_.Put("manifest.json.sig", key_.Sign(manifest));
  }

  // Starts the launcher, held by the fixture so that it is quit, not
  // killed, at the end. Its output goes to a file, as its first window
  // starts Wine's desktop process, which would inherit a pipe and hold it
  // open for as long as any program of the prefix runs (its successor
  // does); what it writes is in its log as well.
  Process& Launch() {
    launcher_ = std::make_unique<Process>(
        Program{"/bin/sh"},
        std::vector<std::string>{"-c", R"(out=$1; shift; exec "$@" >"$out" 2>&1)", "sh",
                                 prog_.File("launcher.out"), Wine().path, WindowsPath(exe_), "--data-dir",
                                 WindowsPath(data_.path()), "--background"},
        std::vector<std::string>{"DISPLAY=", "WAYLAND_DISPLAY=", "TAVRO_TEST_RELEASES=" + rel_.URL("/"),
                                 "TAVRO_TEST_UPDATE_KEY=" + key_.PublicKeyText(),
                                 "TAVRO_TEST_UPDATE_CA=" + WindowsPath(rel_.CAFile()),
                                 std::string("TAVRO_TEST_PLATFORM=") + kPlatform});
    return *launcher_;
  }
  std::string Output() const { return ReadAll(prog_.File("launcher.out")); }

  // Sets the shop up, has its server fetch and stage the release, and asks
  // for the install, which stops the server for the launcher.
  void StageAndInstall() {
    Http http(Port());
    auto made =
        http.Json("POST", "/api/setup",
                  R"({"shop_name":"Ama's Shop","shop_phone":"024","owner_name":"Ama","owner_pin":"1234"})");
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string owner = CookieOf(made);
    auto checked = http.Json("POST", "/api/system/update/check", "{}", {{"Cookie", owner}});
    ASSERT_EQ(checked.status, 200) << checked.body;
    const json status = json::parse(checked.body);
    ASSERT_EQ(status["error"], "") << checked.body << ReadAll(data_.File("logs/tavro.log"));
    ASSERT_EQ(status["ready"], "v1.5.0") << checked.body;
    EXPECT_TRUE(SameFile(data_.File("updates/v1.5.0/tavro.exe"), rel_.Root() + "/dl/tavro.exe"));
    auto install = http.Json("POST", "/api/system/update/install", "{}", {{"Cookie", owner}});
    ASSERT_EQ(install.status, 202) << install.body;
  }

  int Port() const { return json::parse(ReadAll(data_.File("config.json"))).value("port", 0); }
  std::string Log() const { return data_.File("logs/launcher.log"); }
  int Count(const std::string& msg) const {
    const std::string log = ReadAll(Log()), want = json(msg).dump();
    int n = 0;
    for (std::size_t at = log.find(want); at != std::string::npos; at = log.find(want, at + 1)) ++n;
    return n;
  }
  // The update record's phase once it is `phase`, or the last one read when
  // it does not get there.
  std::string WaitPhase(const std::string& phase) {
    const auto deadline = std::chrono::steady_clock::now() + Process::kPatience;
    std::string seen;
    while (std::chrono::steady_clock::now() < deadline) {
      const json st = json::parse(ReadAll(data_.File("update-state.json")), nullptr, false);
      seen = st.is_object() ? st.value("phase", "") : "";
      if (seen == phase) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the poll's pace
    }
    return seen;
  }
  // The version the shop's server reports.
  std::string Version() const {
    return json::parse(Http(Port()).Get("/api/health").body, nullptr, false).value("version", "");
  }

  TempDir data_;
  TempDir prog_;
  std::unique_ptr<Process> launcher_;
  const std::string exe_ = prog_.File("tavro.exe");
  update::testing::ReleaseFolder rel_{"localhost"};
  update::testing::Signer key_;
};

TEST_F(WindowsUpdate, AReleaseIsStagedInstalledAndCommittedByTheNewLauncher) {
  Publish(Build("tavro_v1_5_0.exe"));
  Process& old = Launch();
  ASSERT_TRUE(WaitLogged(Log(), kRunning, 1, kStartLimit)) << Output();
  ASSERT_NO_FATAL_FAILURE(StageAndInstall());

  // The old launcher hands over and ends; the new one checks its server.
  EXPECT_EQ(old.Wait(), 0) << Output();
  EXPECT_EQ(WaitPhase("committed"), "committed") << Output() << ReadAll(Log());
  EXPECT_TRUE(SameFile(exe_, Build("tavro_v1_5_0.exe")));
  EXPECT_TRUE(SameFile(exe_ + ".old", Build("tavro_v1_4_0.exe")));
  EXPECT_FALSE(fs::exists(data_.File("updates")));
  ASSERT_TRUE(WaitLogged(Log(), kRunning, 2));
  EXPECT_EQ(Version(), "v1.5.0");
}

TEST_F(WindowsUpdate, ANewVersionThatDiesAsItStartsIsRolledBackByTheOldLauncher) {
  Publish(Build("tavro_v1_5_0_crashing.exe"));
  Process& old = Launch();
  ASSERT_TRUE(WaitLogged(Log(), kRunning, 1, kStartLimit)) << Output();
  ASSERT_NO_FATAL_FAILURE(StageAndInstall());

  EXPECT_EQ(old.Wait(), 0) << Output();
  EXPECT_NE(Output().find("update: the new version did not start; going back to the previous one"),
            std::string::npos)
      << Output();
  EXPECT_EQ(WaitPhase("rolled_back"), "rolled_back") << ReadAll(Log());
  EXPECT_TRUE(SameFile(exe_, Build("tavro_v1_4_0.exe")));
  EXPECT_TRUE(SameFile(exe_ + ".failed", Build("tavro_v1_5_0_crashing.exe")));
  EXPECT_EQ(json::parse(ReadAll(data_.File("update-state.json"))).value("note", ""),
            "v1.5.0 did not pass its health check");
  // v1.4.0 runs again, started by the old launcher.
  ASSERT_TRUE(WaitLogged(Log(), kRunning, 2));
  EXPECT_EQ(Version(), "v1.4.0");
}

}  // namespace
}  // namespace tavro::testing
