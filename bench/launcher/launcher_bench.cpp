// The supervisor over the real server, against the server alone, run after
// run in turn:
//   start    the supervisor's start until its "running" state, against
//            `serve` started bare until its ready line;
//   restart  a crashed child (killed) until "running" again, which waits
//            the first restart delay of 1 s, against 1 s plus a bare start;
//   stop     Stop until it returns (asked to quit, the child has ended),
//            against a quit request to a bare server until it has ended;
//   launcher the launcher itself (`tavro --background`, no display, so no
//            tray) from its start until it logs its server running, against
//            `serve` on the same saved port until its ready line.
//
//   cd build/release && bench/launcher/launcher_bench [--runs N] [--dir FOLDER]
//
// TAVRO_BIN names the server (default ./tavro).
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "control/control.hpp"
#include "kit/kit.hpp"
#include "launcher/supervisor.hpp"
#include "platform/child.hpp"
#include "platform/env.hpp"
#include "platform/kill_test.hpp"

namespace {

using namespace tavro;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// `serve` started bare, with its ready line read as the supervisor reads it.
class Bare {
 public:
  Bare(const std::string& bin, const std::string& dir) {
    child_ = bench::Must(platform::Child::Start(
                             {.program = bin, .args = {"serve", "--data-dir", dir, "--port", "0"}},
                             [this](std::string_view b) { lines_.Write(b); }, nullptr),
                         "start serve");
  }
  int WaitReady() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 60s, [this] { return port_ > 0; })) bench::Die("no ready line");
    return port_;
  }
  int Quit(const std::string& dir) {
    control::Client client{.port = WaitReady(), .token = bench::Must(control::ReadToken(dir), "read token")};
    bench::Must(client.Do("POST", "/api/control/quit", 202), "quit");
    const int code = child_->Wait();
    child_->FinishOutput(5s);
    return code;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int port_ = 0;
  launcher::LineSplitter lines_{[this](std::string line) {
    if (auto p = launcher::ReadyPort(line)) {
      std::lock_guard lock(mu_);
      if (port_ == 0) port_ = *p;
      cv_.notify_all();
    }
  }};
  std::unique_ptr<platform::Child> child_;
};

// A program started with its standard output or error watched for a text.
class Watch {
 public:
  Watch(const std::string& bin, std::vector<std::string> args, std::string want, bool on_err)
      : want_(std::move(want)) {
    auto sink = [this](std::string_view b) {
      std::lock_guard lock(mu_);
      seen_ += b;
      cv_.notify_all();
    };
    child_ =
        bench::Must(platform::Child::Start(
                        {.program = bin, .args = std::move(args), .env = {"DISPLAY=", "WAYLAND_DISPLAY="}},
                        on_err ? platform::OutputSink() : sink, on_err ? sink : platform::OutputSink()),
                    "start " + bin);
  }
  void WaitSeen() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 60s, [this] { return seen_.find(want_) != std::string::npos; }))
      bench::Die("never printed " + want_);
  }
  void End() {
    if (!platform::testing::AskToEnd(child_->Pid())) bench::Die("end the program");
    if (child_->Wait() != 0) bench::Die("the program did not end with 0");
    child_->FinishOutput(5s);
  }

 private:
  std::string want_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string seen_;
  std::unique_ptr<platform::Child> child_;
};

// The supervisor's states, waited for.
launcher::State WaitRunning(launcher::Supervisor& sup, long not_pid = 0) {
  for (;;) {
    auto st = sup.States().Next();
    if (!st) bench::Die("the supervisor stopped");
    if (st->phase == "failed") bench::Die("failed: " + st->message);
    if (st->phase == "running" && sup.ChildPid() != not_pid) return *st;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options opts = bench::ParseOptions(argc, argv, 10);
  std::string bin = platform::Getenv("TAVRO_BIN");
  if (bin.empty()) bin = "./tavro";
  const std::string dir = (opts.dir / "tavro-launcher-bench").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  int free_port = 0;
  {
    Bare warm(bin, dir);  // the database made and migrated once
    free_port = warm.WaitReady();
    warm.Quit(dir);
  }

  // The launcher's own server listens on the saved port, and so does the
  // bare server it is set beside.
  {
    nlohmann::json cfg = nlohmann::json::parse(std::ifstream(dir + "/config.json"));
    cfg["port"] = free_port;  // the warm-up's, free again
    std::ofstream(dir + "/config.json", std::ios::trunc) << cfg.dump(2);
  }

  std::vector<double> bare_start, sup_start, restart, bare_stop, sup_stop, saved_start, launcher_start;
  for (int i = 0; i < opts.runs; ++i) {
    auto t0 = Steady::now();
    Bare bare(bin, dir);
    bare.WaitReady();
    bare_start.push_back(Ms(Steady::now() - t0));
    t0 = Steady::now();
    if (bare.Quit(dir) != 5) bench::Die("the bare server did not quit with 5");
    bare_stop.push_back(Ms(Steady::now() - t0));

    t0 = Steady::now();
    launcher::Supervisor sup(
        {.exe = bin, .args = {"serve", "--data-dir", dir, "--port", "0"}, .data_dir = dir});
    std::jthread run([&] { bench::Must(sup.Run({}), "run"); });
    WaitRunning(sup);
    sup_start.push_back(Ms(Steady::now() - t0));

    const long pid = sup.ChildPid();
    t0 = Steady::now();
    if (!platform::testing::KillProcess(pid)) bench::Die("kill the child");
    WaitRunning(sup, pid);
    restart.push_back(Ms(Steady::now() - t0));

    t0 = Steady::now();
    bench::Must(sup.Stop(), "stop");
    sup_stop.push_back(Ms(Steady::now() - t0));

    t0 = Steady::now();
    Watch serve(bin, {"serve", "--data-dir", dir}, "TAVRO_READY ", false);
    serve.WaitSeen();
    saved_start.push_back(Ms(Steady::now() - t0));
    serve.End();

    t0 = Steady::now();
    Watch app(bin, {"--data-dir", dir, "--background"}, "msg=\"launcher: the server is running\"", true);
    app.WaitSeen();
    launcher_start.push_back(Ms(Steady::now() - t0));
    app.End();
  }

  const double bs = bench::Median(bare_start), ss = bench::Median(sup_start), rs = bench::Median(restart);
  const double bq = bench::Median(bare_stop), sq = bench::Median(sup_stop);
  std::printf("runs %d (medians)\n", opts.runs);
  std::printf("start    serve alone %7.1f ms   supervisor %7.1f ms   ratio %.2f\n", bs, ss, ss / bs);
  std::printf("restart  1 s + start %7.1f ms   supervisor %7.1f ms   ratio %.2f\n", 1000 + bs, rs,
              rs / (1000 + bs));
  std::printf("stop     quit alone  %7.1f ms   supervisor %7.1f ms   ratio %.2f\n", bq, sq, sq / bq);
  const double vs = bench::Median(saved_start), ls = bench::Median(launcher_start);
  std::printf("launcher serve alone %7.1f ms   launcher   %7.1f ms   ratio %.2f   beyond %.1f ms\n", vs, ls,
              ls / vs, ls - vs);
  std::filesystem::remove_all(dir);
  return 0;
}
