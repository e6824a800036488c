// The launcher's start-up and main loop in this process: the tray, the
// supervisor, the browser and the relaunch are stand-ins; the swapper is
// the real one, on stand-in program files in a program folder of the
// test's own and the update files of a real data folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/tempdir.hpp"
#include "instance/lock.hpp"
#include "launcher/entry.hpp"
#include "logging/logging.hpp"
#include "platform/env.hpp"
#include "testkit/result.hpp"
#include "update/stage_test.hpp"

namespace tavro::launcher {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using update::testing::ReadAll;
using update::testing::WriteAll;

constexpr auto kPatience = 60s;  // a safety net: every wait ends on its event
constexpr const char* kPlatform = "linux-amd64";

// Waits until `pred` holds, looking again and again (for what tells no one
// when it changes: files and log records written by the launcher's tasks),
// at most kPatience.
template <class Pred>
bool Eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!pred())
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    else
      std::this_thread::yield();
  return true;
}

// Waits on `cv` for `pred`, at most kPatience.
template <class Pred>
bool WaitFor(std::mutex& mu, std::condition_variable& cv, Pred pred) {
  std::unique_lock lock(mu);
  return cv.wait_for(lock, kPatience, pred);
}

class FakeTray final : public TrayUI {
 public:
  ClickQueue& Clicks() override { return clicks_; }
  void Quit() override {
    std::lock_guard lock(mu_);
    quit_ = true;
    cv_.notify_all();
  }
  void Set(const std::vector<MenuItem>& items) override {
    std::lock_guard lock(mu_);
    items_ = items;
    cv_.notify_all();
  }
  void SetTooltip(const std::string& text) override {
    std::lock_guard lock(mu_);
    tooltips_.push_back(text);
    cv_.notify_all();
  }
  // Waits until the menu has an item with this identifier (or has not).
  bool WaitItem(const std::string& id, bool present = true) {
    return WaitFor(mu_, cv_, [&] { return HasItem(id) == present; });
  }
  // Waits until the item is shown enabled (Open and Back up now: running).
  bool WaitEnabled(const std::string& id) {
    return WaitFor(mu_, cv_, [&] {
      return std::ranges::any_of(items_, [&](const MenuItem& i) { return i.id == id && i.enabled; });
    });
  }
  bool WaitTitle(const std::string& title) {
    return WaitFor(mu_, cv_, [&] {
      return std::ranges::any_of(items_, [&](const MenuItem& i) { return i.title == title; });
    });
  }
  bool WaitTooltip(const std::string& text) {
    return WaitFor(mu_, cv_, [&] { return !tooltips_.empty() && tooltips_.back() == text; });
  }
  std::string Tooltip() {
    std::lock_guard lock(mu_);
    return tooltips_.empty() ? "" : tooltips_.back();
  }
  bool HasItem(const std::string& id) const {
    return std::ranges::any_of(items_, [&](const MenuItem& i) { return i.id == id; });
  }
  bool Has(const std::string& id) {
    std::lock_guard lock(mu_);
    return HasItem(id);
  }

 private:
  ClickQueue clicks_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<MenuItem> items_;
  std::vector<std::string> tooltips_;
  bool quit_ = false;
};

// A supervisor that runs until it is stopped or told how it ended; its
// Stop may be made to hang, and its Run to outlive a stop.
class FakeSupervisor final : public Supervised {
 public:
  explicit FakeSupervisor(SupervisorConfig config) : config(std::move(config)) {}
  ~FakeSupervisor() override = default;

  StateQueue& States() override { return states_; }
  Result<void> Run(std::stop_token ctx) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, ctx, [&] { return end_.has_value() || (stopped_ && !run_outlives_stop); });
    states_.Close();
    if (end_) return *end_;
    return {};
  }
  Result<void> Stop(std::stop_token) override {
    std::unique_lock lock(mu_);
    stop_calls++;
    if (stop_hangs) cv_.wait(lock, [&] { return released_; });  // its limit ignored
    stopped_ = true;
    cv_.notify_all();
    return {};
  }
  void Retry() override { retries++; }
  bool Spawned() const override { return spawned; }
  Result<std::pair<std::string, bool>> Backup(std::stop_token) override {
    if (!backup_ok) return Fail("the disk is full");
    return std::pair<std::string, bool>{"tavro-20260101T000000Z.db.gz", true};
  }

  void Put(State st) { states_.Put(std::move(st)); }
  // Run returns `result`.
  void End(Result<void> result) {
    std::lock_guard lock(mu_);
    end_ = std::move(result);
    cv_.notify_all();
  }
  // Lets a hanging Stop and a Run that outlives it return.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    end_ = Result<void>();
    cv_.notify_all();
  }

  SupervisorConfig config;
  bool stop_hangs = false;
  bool run_outlives_stop = false;
  bool spawned = true;
  bool backup_ok = true;
  std::atomic<int> stop_calls{0}, retries{0};

 private:
  StateQueue states_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<Result<void>> end_;
  bool stopped_ = false;
  bool released_ = false;
};

class FakeSuccessor final : public Successor {
 public:
  // `take_lock`: it takes launcher.lock of `dir` as a launcher would.
  FakeSuccessor(std::optional<int> exit, bool take_lock, std::string dir)
      : exit_(exit), take_lock_(take_lock), dir_(std::move(dir)) {}
  std::optional<int> Exited() override {
    if (take_lock_ && !lock_)
      lock_ = std::make_unique<instance::Lock>(*instance::AcquireFile(dir_, "launcher.lock"));
    return killed ? std::optional<int>(-1) : exit_;
  }
  void Kill() override { killed = true; }
  bool killed = false;

 private:
  std::optional<int> exit_;
  bool take_lock_;
  std::string dir_;
  std::unique_ptr<instance::Lock> lock_;
};

// The launcher's start-up on its own thread, with stand-ins for its hooks.
class LauncherLoop : public ::testing::Test {
 protected:
  LauncherLoop() {
    WriteAll(prog.File("v1.4.0"), "the program, v1.4.0");
    WriteAll(prog.File("v1.5.0"), "the program, v1.5.0");
    fs::copy_file(prog.File("v1.4.0"), exe);
    d.args = {"--data-dir", data.path(), "--background"};
    d.exe = exe;
    d.version = "v1.4.0";
    d.default_data_dir = [] { return Fail("no default"); };
    d.acquire = AcquireSingle;
    d.open_running = [](const std::string&, const OpenFn&) -> Result<void> { return {}; };
    d.open_app = [this](const std::string& url) -> Result<void> {
      std::lock_guard lock(mu_);
      opened.push_back(url);
      cv_.notify_all();
      return {};
    };
    d.open_folder = [](const std::string&) -> Result<void> { return {}; };
    d.ensure_autostart = [](const std::string&) -> Result<void> { return {}; };
    d.setup_log = [](const std::string&) { return std::function<void()>([] {}); };
    d.swapper = [this](const std::string& dir) {
      update::SwapperOptions o;
      o.public_key = key.PublicKey();
      o.platform = kPlatform;
      o.retry_pause = 1ms;
      o.tick = 20ms;
      return std::make_shared<update::Swapper>(exe, dir, d.version, o);
    };
    d.read_swap_state = update::ReadSwapState;
    d.find_running = [this](std::stop_token, const std::string&) -> Result<int> {
      std::lock_guard lock(mu_);
      if (running_port && finds_left != 0) {
        if (finds_left > 0) --finds_left;
        return running_port;
      }
      return Fail(Error(ErrNotAnswering));
    };
    d.new_supervisor = [this](SupervisorConfig config) -> std::shared_ptr<Supervised> {
      auto sup = std::make_shared<FakeSupervisor>(std::move(config));
      if (shape) shape(*sup);
      std::lock_guard lock(mu_);
      sups.push_back(sup);
      cv_.notify_all();
      return sup;
    };
    d.relaunch = [this](const std::string& program,
                        const std::vector<std::string>& args) -> Result<std::unique_ptr<Successor>> {
      std::lock_guard lock(mu_);
      relaunched.push_back(args);
      EXPECT_EQ(program, exe);
      return std::unique_ptr<Successor>(successor ? successor() : nullptr);
    };
    d.healthy = [this](const std::string&, std::function<int()>) -> update::HealthProbe {
      return [this](std::stop_token) -> Result<std::string> {
        std::lock_guard lock(mu_);
        return answer;
      };
    };
    d.interrupt = signal.get_token();
    d.ui.run = [this](std::function<void(TrayUI&)> ready) -> Result<void> {
      ready(tray);
      return {};
    };
    d.stop_wait = 5s;
    d.run_wait = 5s;
    d.verify_within = 200ms;
    d.tooltip_for = 1h;
  }
  ~LauncherLoop() override {
    if (run_.joinable()) {
      signal.request_stop();
      run_.join();
    }
    for (auto& sup : sups) sup->Release();
  }

  // For the next start in the same test.
  void Reset() {
    sups.clear();
    opened.clear();
    relaunched.clear();
    exit_code.reset();
  }
  void Start() {
    run_ = std::thread([this] {
      const int code = launcher::Start(d);
      std::lock_guard lock(mu_);
      exit_code = code;
      cv_.notify_all();
    });
  }
  // The n-th supervisor (0-based), once made.
  std::shared_ptr<FakeSupervisor> Sup(std::size_t n = 0) {
    if (!WaitFor(mu_, cv_, [&] { return sups.size() > n; })) return nullptr;
    std::lock_guard lock(mu_);
    return sups[n];
  }
  // The launcher's exit code once the start-up has returned.
  std::optional<int> Ended() {
    if (!WaitFor(mu_, cv_, [&] { return exit_code.has_value(); })) return std::nullopt;
    run_.join();
    return exit_code;
  }
  bool WaitOpened(std::size_t n) {
    return WaitFor(mu_, cv_, [&] { return opened.size() >= n; });
  }
  void Answer(Result<std::string> a) {
    std::lock_guard lock(mu_);
    answer = std::move(a);
  }
  // Waits for the update record's phase (written by the check's own task).
  bool WaitPhase(const std::string& phase) {
    return Eventually([&] { return Phase() == phase; });
  }
  void Swapped(const std::string& from, const std::string& to) {
    update::SwapState st;
    st.phase = "swapped";
    st.from = from;
    st.to = to;
    ASSERT_TRUE(update::WriteSwapState(data.path(), st));
  }
  std::string Phase() {
    auto st = update::ReadSwapState(data.path());
    return st && *st ? (*st)->phase : "";
  }
  static bool Logged(const logging::Capture& log, const std::string& msg) {
    return std::ranges::any_of(log.Lines(), [&](const std::string& line) {
      return nlohmann::json::parse(line).value("msg", "") == msg;
    });
  }

  TempDir data, prog;
  const std::string exe = prog.File("tavro");
  update::testing::Signer key;
  Deps d;
  FakeTray tray;
  std::stop_source signal;
  int running_port = 0;                                             // this shop's server found running there
  int finds_left = -1;                                              // that many times (-1: always)
  Result<std::string> answer = Fail(Error(update::ErrNotStarted));  // the health probe's answer
  std::function<void(FakeSupervisor&)> shape;                       // for each supervisor made
  std::function<Successor*()> successor;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<FakeSupervisor>> sups;
  std::vector<std::string> opened;
  std::vector<std::vector<std::string>> relaunched;
  std::optional<int> exit_code;

 private:
  std::thread run_;
};

TEST_F(LauncherLoop, TheShopScreenOpensOnceOnTheFirstRunningStateUnlessInTheBackground) {
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "--background" : "in front");
    Reset();
    d.args = {"--data-dir", data.path()};
    if (background) d.args.push_back("--background");
    Start();
    auto sup = Sup();
    ASSERT_TRUE(sup);
    EXPECT_FALSE(sup->config.watch_only);
    EXPECT_TRUE(sup->config.install_ok);
    sup->Put({.phase = "running", .port = 5001});
    ASSERT_TRUE(tray.WaitEnabled(kItemOpen));
    sup->Put({.phase = "restarting"});
    ASSERT_TRUE(tray.WaitItem(kItemOpen));
    sup->Put({.phase = "running", .port = 5002, .lan_mode = true});
    // The Open entry opens it at any time, at the port now running.
    ASSERT_TRUE(tray.WaitTitle("Other devices: on"));
    tray.Clicks().Push(kItemOpen);
    ASSERT_TRUE(WaitOpened(background ? 1 : 2));
    {
      std::lock_guard lock(mu_);
      if (background) {
        EXPECT_EQ(opened, std::vector<std::string>{"http://tavro.localhost:5002"});
      } else {
        EXPECT_EQ(opened,
                  (std::vector<std::string>{"http://tavro.localhost:5001", "http://tavro.localhost:5002"}));
      }
    }
    tray.Clicks().Push(kItemQuit);
    EXPECT_EQ(Ended(), 0);
    EXPECT_EQ(sup->stop_calls.load(), 1);
  }
}

TEST_F(LauncherLoop, BackUpNowFlashesItsResultInTheTooltipWhileStatesChangeOnlyTheMenu) {
  d.tooltip_for = 300ms;
  Start();
  auto sup = Sup();
  ASSERT_TRUE(sup);
  sup->Put({.phase = "running", .port = 5001});
  ASSERT_TRUE(tray.WaitEnabled(kItemBackup));
  tray.Clicks().Push(kItemBackup);
  ASSERT_TRUE(tray.WaitTooltip("Backup saved"));
  ASSERT_TRUE(tray.WaitTooltip("Tavro"));  // the flash's time is up

  // A long flash: a state meanwhile changes the menu, not the tooltip.
  d.tooltip_for = 1h;
  tray.Clicks().Push(kItemQuit);
  ASSERT_EQ(Ended(), 0);
  Reset();
  shape = [](FakeSupervisor& s) { s.backup_ok = false; };
  logging::Capture log;
  Start();
  sup = Sup();
  ASSERT_TRUE(sup);
  sup->Put({.phase = "running", .port = 5001});
  ASSERT_TRUE(tray.WaitEnabled(kItemBackup));
  tray.Clicks().Push(kItemBackup);
  ASSERT_TRUE(tray.WaitTooltip("Backup failed"));
  sup->Put({.phase = "failed", .message = "Tavro keeps stopping."});
  ASSERT_TRUE(tray.WaitItem(kItemRetry));
  EXPECT_EQ(tray.Tooltip(), "Backup failed");
  EXPECT_TRUE(Logged(log, "launcher: back up now"));
  // Retry with no Retry of the launcher's own goes to the supervisor.
  tray.Clicks().Push(kItemRetry);
  tray.Clicks().Push(kItemQuit);
  EXPECT_EQ(Ended(), 0);
  EXPECT_EQ(sup->retries.load(), 1);
}

TEST_F(LauncherLoop, QuitEndsWithinItsBoundWhenTheServerDoesNotStop) {
  d.stop_wait = 100ms;
  d.run_wait = 100ms;
  const std::pair<std::function<void(FakeSupervisor&)>, const char*> cases[] = {
      {[](FakeSupervisor& s) { s.stop_hangs = true; }, "launcher: the server did not stop in time"},
      {[](FakeSupervisor& s) { s.run_outlives_stop = true; },
       "launcher: the supervisor did not finish in time"},
  };
  for (const auto& [hang, msg] : cases) {
    SCOPED_TRACE(msg);
    Reset();
    shape = hang;
    logging::Capture log;
    Start();
    auto sup = Sup();
    ASSERT_TRUE(sup);
    sup->Put({.phase = "running", .port = 5001});
    ASSERT_TRUE(tray.WaitEnabled(kItemBackup));
    tray.Clicks().Push(kItemQuit);
    EXPECT_EQ(Ended(), 0);
    EXPECT_TRUE(Logged(log, msg));
    sup->Release();
  }
}

TEST_F(LauncherLoop, AServerThatQuitsClosesTheLauncher) {
  logging::Capture log;
  Start();
  auto sup = Sup();
  ASSERT_TRUE(sup);
  sup->End(Fail(Error(ErrQuit)));
  EXPECT_EQ(Ended(), 0);
  EXPECT_TRUE(Logged(log, "launcher: the server has quit; closing"));
  EXPECT_TRUE(relaunched.empty());
  EXPECT_EQ(sups.size(), 1u);
}

TEST_F(LauncherLoop, AnInstallExitSwapsAndStartsTheNewVersionWithoutBackground) {
  Start();
  auto sup = Sup();
  ASSERT_TRUE(sup);
  // Downloaded by the server while it runs.
  update::testing::StageRelease(data.path(), "v1.5.0", prog.File("v1.5.0"), key, kPlatform);
  sup->Put({.phase = "running", .port = 5001, .update_ready = "v1.5.0"});
  ASSERT_TRUE(tray.WaitItem(kItemUpdate));
  sup->End(Fail(Error(ErrInstall)));
  EXPECT_EQ(Ended(), 0);
  ASSERT_EQ(relaunched.size(), 1u);
  EXPECT_EQ(relaunched[0], (std::vector<std::string>{"--data-dir", data.path()}));
  EXPECT_EQ(ReadAll(exe), "the program, v1.5.0");
  EXPECT_EQ(Phase(), "swapped");
}

TEST_F(LauncherLoop, TheInstallEntryIsHiddenWhileThisVersionAwaitsItsCheck) {
  fs::copy_file(prog.File("v1.4.0"), exe + ".old");
  Swapped("v1.3.0", "v1.4.0");
  d.verify_within = 1h;
  Start();
  auto sup = Sup();
  ASSERT_TRUE(sup);
  sup->Put({.phase = "running", .port = 5001, .update_ready = "v1.5.0"});
  ASSERT_TRUE(tray.WaitEnabled(kItemOpen));
  EXPECT_FALSE(tray.Has(kItemUpdate));
  // Once the check has passed it is offered.
  Answer(std::string("v1.4.0"));
  ASSERT_TRUE(WaitPhase("committed"));
  sup->Put({.phase = "running", .port = 5001, .lan_mode = true, .update_ready = "v1.5.0"});
  EXPECT_TRUE(tray.WaitItem(kItemUpdate));
}

TEST_F(LauncherLoop, APermissionFailureFlashesAndTurnsInstallsOff) {
  update::testing::StageRelease(data.path(), "v1.5.0", prog.File("v1.5.0"), key, kPlatform);
  update::testing::Unwritable locked(prog.path());
  if (!locked.ok()) GTEST_SKIP() << "this file system cannot make the folder unwritable";
  Start();
  auto sup = Sup();
  ASSERT_TRUE(sup);
  ASSERT_TRUE(sup->config.install_ok);
  sup->Put({.phase = "running", .port = 5001, .update_ready = "v1.5.0"});
  ASSERT_TRUE(tray.WaitItem(kItemUpdate));
  tray.Clicks().Push(kItemUpdate);
  ASSERT_TRUE(tray.WaitTooltip(
      "Tavro can't install updates from this account. Ask the computer's owner to open Tavro once."));
  auto next = Sup(1);
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->config.install_ok);
  next->Put({.phase = "running", .port = 5001, .update_ready = "v1.5.0"});
  ASSERT_TRUE(tray.WaitEnabled(kItemOpen));
  EXPECT_FALSE(tray.Has(kItemUpdate));
  EXPECT_TRUE(relaunched.empty());
  EXPECT_EQ(ReadAll(exe), "the program, v1.4.0");
}

TEST_F(LauncherLoop, ANewVersionThatNeverAnswersIsStoppedAndRolledBackUnlessAnotherServerIsWatched) {
  for (const bool watching : {false, true}) {
    SCOPED_TRACE(watching ? "watching" : "own server");
    Reset();
    fs::copy_file(prog.File("v1.4.0"), exe + ".old", fs::copy_options::overwrite_existing);
    fs::copy_file(prog.File("v1.5.0"), exe, fs::copy_options::overwrite_existing);
    Swapped("v1.3.0", "v1.4.0");
    Answer(Fail(Error(update::ErrNotStarted)));
    shape = [watching](FakeSupervisor& s) { s.spawned = !watching; };
    logging::Capture log;
    Start();
    auto sup = Sup();
    ASSERT_TRUE(sup);
    sup->Put({.phase = "running", .port = 5001, .watching = watching});
    ASSERT_TRUE(tray.WaitEnabled(kItemOpen));
    Answer(std::string("v1.3.0"));  // the server answers, but not as this version
    if (watching) {
      ASSERT_TRUE(Eventually([&] {
        return Logged(
            log, "update: the check timed out while watching a server another process started; no rollback");
      }));
      EXPECT_EQ(Phase(), "swapped");
      tray.Clicks().Push(kItemQuit);
      EXPECT_EQ(Ended(), 0);
      EXPECT_TRUE(relaunched.empty());
      continue;
    }
    EXPECT_EQ(Ended(), 0);
    EXPECT_EQ(sup->stop_calls.load(), 1);
    EXPECT_EQ(Phase(), "rolled_back");
    EXPECT_EQ(ReadAll(exe), "the program, v1.4.0");
    ASSERT_EQ(relaunched.size(), 1u);
    EXPECT_EQ(relaunched[0], d.args);
  }
}

// A new version whose server exits before it ever answers has its check's
// time counted from that exit, so it is rolled back then rather than when
// the check's upper bound (ten minutes) has passed.
TEST_F(LauncherLoop, ANewVersionWhoseServerEndsBeforeAnsweringIsRolledBackAfterTheCheck) {
  fs::copy_file(prog.File("v1.4.0"), exe + ".old", fs::copy_options::overwrite_existing);
  fs::copy_file(prog.File("v1.5.0"), exe, fs::copy_options::overwrite_existing);
  Swapped("v1.3.0", "v1.4.0");
  d.healthy = shopHealth;  // the real probe: it reads the port the loop keeps
  Start();
  auto sup = Sup();
  ASSERT_TRUE(sup);
  sup->Put({.phase = "restarting"});
  EXPECT_EQ(Ended(), 0);
  EXPECT_EQ(sup->stop_calls.load(), 1);
  EXPECT_EQ(Phase(), "rolled_back");
  EXPECT_EQ(ReadAll(exe), "the program, v1.4.0");
  ASSERT_EQ(relaunched.size(), 1u);
  EXPECT_EQ(relaunched[0], d.args);
}

// The previous version watches the launcher it started into a new one: one
// that dies or never takes the data folder is rolled back from here.
TEST_F(LauncherLoop, TheOldLauncherRollsBackASuccessorThatDoesNotComeUp) {
  d.successor_within = 300ms;
  d.successor_every = 10ms;
  struct Case {
    const char* what;
    std::optional<int> exit;
    bool take_lock;
    bool rolled_back;
  };
  const Case cases[] = {
      {"dies at once", -1, false, true},
      {"never takes the lock", std::nullopt, false, true},
      {"comes up", std::nullopt, true, false},
      {"quits normally", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    fs::copy_file(prog.File("v1.4.0"), exe, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(update::ClearSwapState(data.path()));
    update::testing::StageRelease(data.path(), "v1.5.0", prog.File("v1.5.0"), key, kPlatform);
    FakeSuccessor* first = nullptr;
    successor = [&]() -> Successor* {
      if (first) return nullptr;  // the relaunch after a rollback
      first = new FakeSuccessor(c.exit, c.take_lock, data.path());
      return first;
    };
    Start();  // installed at once, as the start-up finds it staged
    ASSERT_EQ(Ended(), 0);
    EXPECT_TRUE(sups.empty());
    if (c.rolled_back) {
      EXPECT_EQ(Phase(), "rolled_back");
      EXPECT_EQ(ReadAll(exe), "the program, v1.4.0");
      EXPECT_EQ(relaunched.size(), 2u);
    } else {
      EXPECT_EQ(Phase(), "swapped");
      EXPECT_EQ(ReadAll(exe), "the program, v1.5.0");
      EXPECT_EQ(relaunched.size(), 1u);
    }
  }
}

// A rollback to this version that is not finished (a server of the shop
// ran at start-up, so nothing was settled): watched while that server
// answers; once it has gone, Retry settles it and starts one's own.
TEST_F(LauncherLoop, AnUnfinishedRollbackIsWatchedOrSettledByRetry) {
  running_port = 5003;
  for (const int finds : {-1, 1}) {
    SCOPED_TRACE(finds < 0 ? "the server answers" : "the server has gone");
    Reset();
    finds_left = finds;
    Swapped("v1.4.0", "v1.5.0");  // this version is the one rolled back to
    fs::copy_file(prog.File("v1.5.0"), exe + ".failed", fs::copy_options::overwrite_existing);
    Start();
    if (finds < 0) {
      auto sup = Sup();
      ASSERT_TRUE(sup);
      EXPECT_TRUE(sup->config.watch_only);
      EXPECT_EQ(Phase(), "swapped");
    } else {
      ASSERT_TRUE(tray.WaitTitle("Could not finish undoing an update. Click Retry or restart the computer."));
      EXPECT_TRUE(sups.empty());
      tray.Clicks().Push(kItemRetry);
      auto sup = Sup();
      ASSERT_TRUE(sup);
      EXPECT_FALSE(sup->config.watch_only);
      EXPECT_EQ(Phase(), "rolled_back");
      EXPECT_TRUE(relaunched.empty());
    }
    tray.Clicks().Push(kItemQuit);
    EXPECT_EQ(Ended(), 0);
  }
}

TEST(AcquireSingle, OneLauncherPerFolderAndARelaunchedOneWaitsForTheLock) {
  TempDir data;
  const std::string dir = data.File("shop/data");  // made with its parents
  auto first = AcquireSingle(dir);
  ASSERT_THAT(first, testkit::IsOk());
  auto second = AcquireSingle(dir);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(ErrAnotherLauncher));

  ::setenv(kRelaunchedEnv, "1", 1);
  std::atomic<bool> waiting{true};
  std::thread let_go([&] {
    while (platform::Getenv(kRelaunchedEnv) == "1") std::this_thread::yield();
    (*first)();
    (*first)();  // only the first call unlocks
    waiting = false;
  });
  auto relaunched = AcquireSingle(dir);
  let_go.join();
  ASSERT_THAT(relaunched, testkit::IsOk());
  EXPECT_FALSE(waiting.load());
  EXPECT_EQ(platform::Getenv(kRelaunchedEnv), "");
}

}  // namespace
}  // namespace tavro::launcher
