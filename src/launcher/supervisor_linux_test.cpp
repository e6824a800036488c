// The supervisor over small shell scripts in the server's place: every
// exit code, the shapes of its output, the restart waits and the crash
// window, and a child that ignores the request to quit.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/tempdir.hpp"
#include "base/testenv.hpp"
#include "httpx/server.hpp"
#include "launcher/fixture_test.hpp"
#include "logging/logging.hpp"
#include "platform/cancel.hpp"
#include "testkit/result.hpp"

namespace tavro::launcher {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Running;
using testing::Sleeps;
using json = nlohmann::json;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A data folder with the child's script, run by /bin/sh with DIR set to the
// folder. Nothing of the shop is there, so no search finds a server.
struct Scripted {
  TempDir dir;
  SupervisorConfig Config(const std::string& body, std::vector<std::string> env = {}) {
    const std::string path = dir.File("child.sh");
    std::ofstream(path) << "#!/bin/sh\n" << body;
    env.push_back("DIR=" + dir.path());
    return {.exe = "/bin/sh", .args = {path}, .data_dir = dir.path(), .env = env};
  }
};

// The control routes of a scripted child: answers with the token that the
// child was handed (the script writes it to token.seen), and lets the
// child end on a quit request by writing to the fifo it waits on.
class FakeControl {
 public:
  explicit FakeControl(std::string dir, bool quit_ends_child = true)
      : dir_(std::move(dir)), quit_ends_child_(quit_ends_child) {
    ::mkfifo((dir_ + "/quit.fifo").c_str(), 0600);
    server_ = std::move(httpx::Server::Bind("127.0.0.1", 0).value());
    serving_ = std::thread(
        [this] { (void)server_->Serve([this](httpx::Request& r, httpx::Response& w) { Answer(r, w); }); });
  }
  ~FakeControl() {
    server_->Close();
    serving_.join();
  }
  int Port() const { return server_->Port(); }
  std::atomic<int> statuses{0}, quits{0}, refused{0};
  bool accept_quit = true;

 private:
  void Answer(httpx::Request& r, httpx::Response& w) {
    const std::string token = Slurp(dir_ + "/token.seen");
    if (token.size() != 64 || r.Header("X-Tavro-Control") != token) {
      ++refused;
      w.status = 404;
      return;
    }
    if (r.path == "/api/control/status") {
      ++statuses;
      w.body = json{{"version", "1.0.0"}, {"port", Port()},
                    {"lan_mode", true},   {"lan_urls", {"http://192.168.1.5:" + std::to_string(Port())}},
                    {"configured", true}, {"update_ready", "2.0.0"}}
                   .dump();
      return;
    }
    ++quits;
    if (!accept_quit) {
      w.status = 404;
      return;
    }
    w.status = 202;
    if (!quit_ends_child_) return;
    const int fd = ::open((dir_ + "/quit.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      (void)!::write(fd, "q\n", 2);
      ::close(fd);
    }
  }
  std::string dir_;
  bool quit_ends_child_;
  std::unique_ptr<httpx::Server> server_;
  std::thread serving_;
};

// Writes what it was handed, then the ready line for the fake control.
const char* kServes =
    "printf %s \"$TAVRO_CONTROL_TOKEN\" > \"$DIR/token.seen\"\n"
    "printf %s \"$TAVRO_LAUNCHER_INSTALL\" > \"$DIR/install.seen\"\n";

TEST(SupervisorScript, ReadyLineVariantsThenAnImmediatePollAndAStopByQuit) {
  Scripted s;
  FakeControl control(s.dir.path());
  const std::string port = std::to_string(control.Port());
  SupervisorConfig cfg = s.Config(std::string(kServes) +
                                      "echo 'TAVRO_READY {\"port\":0,\"boot\":\"a\"}'\n"
                                      "echo 'TAVRO_READY not json'\n"
                                      "echo 'TAVRO_READY{\"port\":" +
                                      port +
                                      "}'\n"
                                      "printf 'TAVRO_READY {\"port\":" +
                                      port +
                                      ",\"boot\":\"b\"}\\r\\n'\n"
                                      "read x < \"$DIR/quit.fifo\"\n",
                                  {"PORT=" + port});
  cfg.install_ok = true;
  cfg.stop_grace = 60s;
  // Only the ready line can make the poll come now.
  Running r(cfg, findRunning, {.status_every = std::chrono::hours(1)});
  const State running = r.WaitFor([](const State& st) { return st.phase == "running"; }, "running");
  EXPECT_EQ(running.port, control.Port());
  EXPECT_FALSE(running.watching);
  const State polled = r.WaitFor([](const State& st) { return !st.update_ready.empty(); }, "polled");
  EXPECT_EQ(polled, (State{.phase = "running",
                           .port = control.Port(),
                           .lan_mode = true,
                           .lan_urls = {"http://192.168.1.5:" + port},
                           .update_ready = "2.0.0"}));
  EXPECT_EQ(control.refused, 0);
  EXPECT_EQ(Slurp(s.dir.File("install.seen")), "1");
  EXPECT_FALSE(std::filesystem::exists(s.dir.File("control.token")));  // the child's to write

  r.sup.Retry();  // not failed: nothing happens
  ASSERT_TRUE(r.sup.Stop());
  EXPECT_TRUE(r.Ended());
  EXPECT_EQ(control.quits, 1);
  EXPECT_EQ(r.WaitPhase("stopped"), State{.phase = "stopped"});
}

TEST(SupervisorScript, EveryExitCode) {
  const std::string long_line = "head -c 65537 /dev/zero | tr '\\0' x >&2; printf '\\r\\n' >&2\n";
  struct Case {
    const char* what;
    std::string script;
    std::optional<std::string> failed;             // the message of "failed", or
    std::vector<std::chrono::nanoseconds> sleeps;  // the restart waits asked for
    const Sentinel* ended = nullptr;               // Run's error
    bool spawned = true;
  } cases[] = {
      {"0 is a crash", "exit 0\n", {}, {1s}},
      {"1 is a crash", "echo 'tavro: broken' >&2; exit 1\n", {}, {1s}},
      {"a signal is a crash", "kill -KILL $$\n", {}, {1s}},
      {"3 with nothing to watch",
       "echo 'Tavro is already running.' >&2; exit 3\n",
       kAnotherCopyMessage,
       {},
       nullptr,
       false},
      {"4 with a fatal line",
       "echo 'TAVRO_FATAL   The shop'\"'\"'s data is damaged.  ' >&2; echo x >&2; exit 4\n",
       "The shop's data is damaged.",
       {}},
      {"4 without one",
       "for i in $(seq 25); do echo \"line $i\" >&2; done\n" + long_line + "exit 4\n",
       kCouldNotStartMessage,
       {}},
      {"5", "exit 5\n", {}, {}, &ErrQuit},
      {"6", "exit 6\n", {}, {}, &ErrInstall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted s;
    Sleeps sleeps;
    Running* self = nullptr;
    SupervisorConfig cfg = s.Config(c.script);
    cfg.sleep = sleeps.Hook([&](std::size_t) { (void)self->sup.Stop(); });
    logging::Capture logs;
    Running r(cfg, findRunning, {}, /*start=*/false);
    self = &r;
    r.Start();
    if (c.failed) {
      EXPECT_EQ(r.WaitPhase("failed").message, *c.failed);
      (void)r.sup.Stop();
    }
    const Result<void> ended = r.Ended();
    if (c.ended) {
      ASSERT_FALSE(ended);
      EXPECT_TRUE(ended.error().Is(*c.ended)) << ended.error().Text();
    } else {
      EXPECT_THAT(ended, testkit::IsOk());
    }
    EXPECT_EQ(sleeps.Asked(), c.sleeps);
    EXPECT_EQ(r.sup.Spawned(), c.spawned);
    EXPECT_EQ(r.WaitPhase("stopped").phase, "stopped");

    // Only a fatal exit without its line is logged, with the child's last
    // line of standard error, cut at 64 KiB and without its line end.
    std::vector<json> fatal;
    for (const std::string& line : logs.Lines())
      if (json j = json::parse(line); j["msg"] == "launcher: server stopped with a fatal error")
        fatal.push_back(j);
    if (c.failed && *c.failed == kCouldNotStartMessage) {
      ASSERT_EQ(fatal.size(), 1u);
      EXPECT_EQ(fatal[0]["level"], "ERROR");
      EXPECT_EQ(fatal[0]["stderr"], std::string(65536, 'x'));
    } else {
      EXPECT_THAT(fatal, IsEmpty());
    }
  }
}

// A crash exactly 60 s after an earlier one no longer counts it.
TEST(SupervisorScript, TheCrashWindowIsSixtySeconds) {
  const std::pair<std::chrono::seconds, std::vector<std::chrono::nanoseconds>> cases[] = {
      {59s, {1s, 2s}},
      {60s, {1s, 1s}},
  };
  for (const auto& [between, want] : cases) {
    Scripted s;
    FakeClock clock(Instant{} + std::chrono::hours(1000));
    Sleeps sleeps;
    Running* self = nullptr;
    SupervisorConfig cfg = s.Config("exit 1\n");
    cfg.now = [&] { return clock.Now(); };
    cfg.sleep = sleeps.Hook([&, between](std::size_t n) {
      clock.Advance(between);
      if (n == 2) (void)self->sup.Stop();
    });
    Running r(cfg, findRunning, {}, /*start=*/false);
    self = &r;
    r.Start();
    EXPECT_TRUE(r.Ended());
    EXPECT_EQ(sleeps.Asked(), want) << between.count();
  }
}

TEST(SupervisorScript, RestartWaitsInRealTimeGiveUpAndAStopCutsThemShort) {
  {
    Scripted s;
    SetEnv(kRestartUnitEnv, "1");  // 1 ms a second
    Running r(s.Config("echo 'attempt failed ' >&2; exit 1\n"));
    UnsetEnv(kRestartUnitEnv);
    EXPECT_EQ(r.WaitPhase("failed").message, std::string(kKeepsStoppingMessage) + "\nattempt failed");
    (void)r.sup.Stop();
    EXPECT_TRUE(r.Ended());
  }
  {
    Scripted s;
    SetEnv(kRestartUnitEnv, "600000");  // ten minutes a second
    Running r(s.Config("exit 1\n"));
    UnsetEnv(kRestartUnitEnv);
    r.WaitPhase("restarting");
    ASSERT_TRUE(r.sup.Stop());
    EXPECT_TRUE(r.EndedWithin(30s)) << "the wait of ten minutes held the stop up";
    EXPECT_EQ(r.WaitPhase("stopped").phase, "stopped");
  }
}

TEST(SupervisorScript, AChildThatIgnoresQuitIsKilledAtTheGrace) {
  for (const bool accepted : {true, false}) {
    SCOPED_TRACE(accepted ? "quit accepted" : "quit refused");
    Scripted s;
    FakeControl control(s.dir.path(), /*quit_ends_child=*/false);
    control.accept_quit = accepted;
    const std::string port = std::to_string(control.Port());
    SupervisorConfig cfg =
        s.Config(std::string(kServes) + "echo 'TAVRO_READY {\"port\":" + port + "}'\nexec sleep 600\n");
    cfg.stop_grace = 1500ms;
    Running r(cfg);
    r.WaitPhase("running");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(r.sup.Stop());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_TRUE(r.Ended());
    // Once accepted, only waited for; refused, asked again every 250 ms.
    if (accepted)
      EXPECT_EQ(control.quits, 1);
    else
      EXPECT_GE(control.quits, 2);
  }
}

TEST(SupervisorScript, TwoRetriesWhileFailedStartOnce) {
  Scripted s;
  SupervisorConfig cfg = s.Config("echo run >> \"$DIR/runs\"; echo 'TAVRO_FATAL no' >&2; exit 4\n");
  Running r(cfg);
  r.WaitPhase("failed");
  r.sup.Retry();
  r.sup.Retry();
  r.WaitPhase("failed");
  ASSERT_TRUE(r.sup.Stop());
  EXPECT_TRUE(r.Ended());
  EXPECT_EQ(Slurp(s.dir.File("runs")), "run\nrun\n");
}

}  // namespace
}  // namespace tavro::launcher
