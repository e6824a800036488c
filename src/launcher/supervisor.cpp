/*
 * Run turns each child exit, each lost server and each retry into the next step of one loop, and
 * publishes the result through a one-slot queue. RunChild gives a child its own waiter and poller
 * threads besides the two readers of its output; they meet the loop through fields under mu_ and
 * the condition variable cv_. Requests to the child and searches for a server are made with mu_
 * released, so a stop can get in meanwhile. Stop may come from another thread at any time: it sets
 * stopping_, fires halt_ to wake the loop's waits, and ends the current child itself while
 * RunChild waits for the exit.
 */
#include "launcher/supervisor.hpp"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "control/control.hpp"
#include "logging/logging.hpp"
#include "platform/cancel.hpp"
#include "platform/child.hpp"
#include "platform/env.hpp"

namespace tavro::launcher {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto kDrainAfterExit = 5s;    // output still read once the child has ended
constexpr auto kAskAgainEvery = 250ms;  // a quit request not accepted yet
constexpr auto kQuitAskLimit = 2s;
constexpr auto kStatusLimit = 5s;
constexpr auto kBackupLimit = 600s;
constexpr auto kAfterFailedKill = 10s;
constexpr auto kCrashWindow = 60s;
constexpr std::size_t kCrashLimit = 6;

}  // namespace

// One started process.
struct Supervisor::Child {
  // Handed to the child in its environment and sent with the requests to it, so both sides hold
  // the same value.
  std::string token;
  // Under the supervisor's mutex:
  int port = 0;         // from the ready line
  // Set together with code and after the output is finished, so whoever sees it true can rely on
  // both.
  bool exited = false;  // ended, and its output handed on
  int code = -1;
  bool kick = false;  // wakes the status poller
  // Each fed by the one reader thread of its stream, then by the waiter.
  std::unique_ptr<LineSplitter> out, err;
  // Last, so that it goes first: its reader threads feed the splitters.
  std::unique_ptr<platform::Child> proc;
};

// ---- the state queue

void StateQueue::Put(State st) {
  // Copied under the queue's lock but called after its release, so the callback can call TryNext
  // without a deadlock.
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    // A late state is dropped, which keeps "stopped" the last one a reader gets.
    if (closed_) return;
    slot_ = std::move(st);
    cv_.notify_all();
    wake = wake_;
  }
  if (wake) wake();
}

void StateQueue::Close() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    // The slot is left as it is: a reader still gets the final state first, and none after that.
    closed_ = true;
    cv_.notify_all();
    wake = wake_;
  }
  if (wake) wake();
}

void StateQueue::OnChange(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  // A state already waiting does not call the new function; the reader has to look for it with
  // TryNext.
  wake_ = std::move(wake);
}

std::optional<State> StateQueue::Next(std::stop_token stop) {
  std::unique_lock lock(mu_);
  // A stop request ends the wait too, but a state that is waiting at that moment is still handed
  // out below.
  cv_.wait(lock, stop, [this] { return slot_ || closed_; });
  return std::exchange(slot_, std::nullopt);
}

std::optional<State> StateQueue::TryNext() {
  std::lock_guard lock(mu_);
  return std::exchange(slot_, std::nullopt);
}

// ---- the supervisor

Supervisor::Supervisor(SupervisorConfig config, FindRunningFn find, SupervisorPeriods periods)
    : cfg_(std::move(config)), find_(std::move(find)), periods_(periods) {
  if (cfg_.args.empty()) cfg_.args = {"serve", "--data-dir", cfg_.data_dir};
  if (!cfg_.now) cfg_.now = [] { return SystemClock::Get().Now(); };
  if (cfg_.stop_grace < 1ns) cfg_.stop_grace = 45s;
  // Text that is not a number reads as 0 and a negative one is raised to 0, so both mean restarts
  // without a wait; "1" gives waits of 1, 2, 4, 8 and 16 ms.
  if (const std::string unit = platform::Getenv(kRestartUnitEnv); !unit.empty())
    restart_unit_ = std::chrono::milliseconds(std::max(0L, std::strtol(unit.c_str(), nullptr, 10)));
}

Supervisor::~Supervisor() = default;

void Supervisor::Publish() {
  // The queue's mutex is taken while mu_ is held; taking them in the opposite order elsewhere
  // could deadlock.
  if (!closed_) states_.Put(st_);
  cv_.notify_all();
}

void Supervisor::LeaveServer(const char* phase) {
  st_.phase = phase;
  st_.port = 0;
  st_.lan_mode = false;
  st_.lan_urls.clear();
  st_.update_ready.clear();
  st_.watching = false;  // the message stays
  Publish();
}

Result<void> Supervisor::Finish(Result<void> result) {
  std::lock_guard lock(mu_);
  // Must come before closed_ is set and the queue closed, since both would drop the "stopped"
  // state.
  LeaveServer("stopped");
  closed_ = true;
  states_.Close();
  return result;
}

Result<void> Supervisor::Run(std::stop_token ctx) {
  if (ran_.exchange(true)) return Fail(ErrRunTwice);
  const std::stop_token halt = halt_.get_token();
  // Joins both reasons to end into one token for the waits. The loop still asks ctx and stopping_
  // separately, because the first ends Run with an error and the second with success.
  std::stop_callback on_ctx(ctx, [this] { halt_.request_stop(); });
  const auto stopping = [this] {
    std::lock_guard lock(mu_);
    return stopping_;
  };
  {
    std::lock_guard lock(mu_);
    // After a Stop made before Run, no "starting" appears: the loop is skipped and the reader gets
    // "stopped" at once.
    if (!stopping_) {
      st_.phase = "starting";
      Publish();
    }
  }

  std::vector<Instant> crashes;
  while (!stopping()) {
    if (ctx.stop_requested()) return Finish(Fail(platform::ErrCancelled));
    // True from Adopt means a server was watched and is gone, or the watch was cut short; either
    // way the checks at the top decide what follows.
    if (Adopt(halt) || halt.stop_requested()) continue;
    if (cfg_.watch_only) return Finish(Fail(ErrWatchEnded));

    const Outcome run = RunChild(ctx);
    // Code 3 means the child gave way to another server, so it does not count as a run of its own.
    if (run.code != 3) {
      std::lock_guard lock(mu_);
      ran_own_ = true;
    }
    // Tested before ctx, so a stop is reported as success even if the context has ended as well.
    if (run.by_stop) break;
    if (ctx.stop_requested()) return Finish(Fail(platform::ErrCancelled));

    switch (run.code) {
      case 3:  // another server holds the shop's data folder
        if (!Adopt(halt)) {
          WaitForRetry(halt, kAnotherCopyMessage);
          // Only the user's Retry gets past the wait, or the end of the loop; the new start begins
          // with a full allowance of crashes.
          crashes.clear();
        }
        break;
      case 4:
        WaitForRetry(halt, FatalMessage());
        crashes.clear();
        break;
      case 5:
        return Finish(Fail(ErrQuit));
      case 6:
        return Finish(Fail(ErrInstall));
      default: {
        // A crash: 0 and 1 too, and -1 (no start, or no exit code).
        const Instant now = cfg_.now();
        crashes.push_back(now);
        // Crashes at 0 s and 59 s count as two, at 0 s and 60 s as one.
        std::erase_if(crashes, [&](Instant t) { return now - t >= kCrashWindow; });
        const std::size_t n = crashes.size();
        if (n < kCrashLimit) {
          {
            std::lock_guard lock(mu_);
            st_.phase = "restarting";
            st_.port = 0;
            Publish();
          }
          // n is 1 to 5 here, so the factor runs from 1 to 16 and the shift cannot overflow.
          WaitBeforeRestart(halt, restart_unit_ * (1 << (n - 1)));
        } else {
          std::string message = kKeepsStoppingMessage;
          std::string last;
          {
            std::lock_guard lock(mu_);
            // Copied in a scope of its own, because WaitForRetry locks mu_ again and the mutex is
            // not recursive.
            last = errors_.Last();
          }
          if (!last.empty()) message += "\n" + last;
          WaitForRetry(halt, message);
          crashes.clear();
        }
      }
    }
  }
  return Finish({});
}

bool Supervisor::Adopt(std::stop_token halt) {
  auto port = find_(halt, cfg_.data_dir);
  // A search that failed for whatever reason counts as no server found.
  if (!port) return false;
  if (Watch(halt, *port)) return true;  // ended by a stop or the context
  std::lock_guard lock(mu_);
  LeaveServer("starting");
  return true;
}

// True when a stop or the end of the context ended the watch.
bool Supervisor::Watch(std::stop_token halt, int port) {
  {
    std::lock_guard lock(mu_);
    // A watched server is never asked for its status: no LAN or update news.
    st_ = State{.phase = "running", .port = port, .watching = true};
    Publish();
  }
  // Counts misses in a row: one failed search is forgiven, the second ends the watch, and a
  // success between them starts the count again.
  int misses = 0;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // The predicate is always false, so notifications meant for other waiters do not shorten the
      // period; just the timeout or halt ends it.
      cv_.wait_for(lock, halt, periods_.health_every, [] { return false; });
    }
    if (halt.stop_requested()) return true;
    auto found = find_(halt, cfg_.data_dir);
    // Asked again after the search, since one cut short by a stop must not count as a miss.
    if (halt.stop_requested()) return true;
    if (!found) {
      if (++misses >= 2) return false;
      continue;
    }
    misses = 0;
    if (*found != port) {
      port = *found;
      std::lock_guard lock(mu_);
      st_.port = port;
      Publish();
    }
  }
}

Supervisor::Outcome Supervisor::RunChild(std::stop_token ctx) {
  {
    std::lock_guard lock(mu_);
    errors_.Clear();
  }
  auto token = control::MakeToken();
  // Without a token no child is started; the code -1 makes Run treat this as a crash and try again
  // after a wait.
  if (!token) {
    std::lock_guard lock(mu_);
    errors_.Add(token.error().Text());
    return {-1, stopping_};
  }

  auto child = std::make_shared<Child>();
  child->token = *token;
  // The callbacks hold a plain pointer because the child owns them; a shared one would form a
  // cycle and the child would never be freed.
  Child* c = child.get();
  child->out = std::make_unique<LineSplitter>([this, c](std::string line) { OnReadyLine(*c, line); });
  child->err = std::make_unique<LineSplitter>([this](std::string line) { OnErrorLine(std::move(line)); });
  platform::ChildOptions options{.program = cfg_.exe, .args = cfg_.args, .env = cfg_.env, .tied = true};
  if (cfg_.install_ok) options.env.push_back("TAVRO_LAUNCHER_INSTALL=1");
  // The child writes control.token itself once it holds the shop's lock.
  options.env.push_back(std::string(control::kTokenEnv) + "=" + child->token);

  {
    std::lock_guard lock(mu_);
    // The check, the start and the setting of cur_ share one lock. A Stop therefore comes before
    // the start, which is then given up, or finds the child in cur_; between them it would miss a
    // running child.
    if (stopping_) return {0, true};
    auto started = platform::Child::Start(
        options, [c](std::string_view b) { c->out->Write(b); },
        [c](std::string_view b) { c->err->Write(b); });
    if (!started) {
      errors_.Add(started.error().Text());
      return {-1, false};
    }
    child->proc = std::move(*started);
    cur_ = child;
  }
  if (const auto& why = child->proc->TieError())
    logging::Warn("launcher: child not bound to the launcher", {{"err", *why}});

  std::jthread waiter([this, child] {
    // The order matters: the remaining output is taken in before exited is set, so a fatal line
    // printed just before the exit is in errors_ when Run looks for it.
    const int code = child->proc->Wait();
    child->proc->FinishOutput(kDrainAfterExit);
    child->out->Finish();
    child->err->Finish();
    std::lock_guard lock(mu_);
    child->exited = true;
    child->code = code;
    cv_.notify_all();
  });
  std::jthread poller([this, child](std::stop_token st) { PollStatus(st, child); });

  bool exited;
  {
    std::unique_lock lock(mu_);
    // Waits on ctx and not on halt_: after Stop, that caller ends the child and this wait just
    // sees the exit.
    exited = cv_.wait(lock, ctx, [&] { return child->exited; });
  }
  // The context has ended, so StopChild gets an empty token; with ctx it would kill the child at
  // once instead of granting the grace.
  if (!exited) {
    (void)StopChild({}, child);  // a failure is logged there
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return child->exited; });
  }
  // Both threads are joined before mu_ is taken, as they lock it themselves and would otherwise
  // never finish.
  poller.request_stop();
  poller.join();
  waiter.join();

  std::lock_guard lock(mu_);
  cur_.reset();
  return {child->code, stopping_};
}

void Supervisor::OnReadyLine(Child& child, const std::string& line) {
  const std::optional<int> port = ReadyPort(line);
  if (!port) return;
  std::lock_guard lock(mu_);
  child.port = *port;  // even when stopping: the stop can then ask this child to quit
  if (!stopping_) {
    st_.phase = "running";
    st_.port = *port;
    st_.watching = false;
    st_.message.clear();
    Publish();
  }
  child.kick = true;  // a poll now (the server may have restarted in its process)
  cv_.notify_all();
}

void Supervisor::OnErrorLine(std::string line) {
  std::lock_guard lock(mu_);
  errors_.Add(std::move(line));
}

std::string Supervisor::FatalMessage() {
  std::string last;
  {
    std::lock_guard lock(mu_);
    // The child's own fatal line wins and is shown as it is; without one the last error line goes
    // to the log and the user sees the general message.
    if (!errors_.Fatal().empty()) return errors_.Fatal();
    last = errors_.Last();
  }
  logging::Error("launcher: server stopped with a fatal error", {{"stderr", last}});
  return kCouldNotStartMessage;
}

void Supervisor::PollStatus(std::stop_token stop, const std::shared_ptr<Child>& child) {
  for (;;) {
    int port;
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, stop, periods_.status_every, [&] { return child->kick; });
      if (stop.stop_requested()) return;
      child->kick = false;
      port = child->port;
    }
    // No ready line yet, so there is nobody to ask; the ready line sets kick and ends the next
    // wait early.
    if (port == 0) continue;
    control::Client client{.port = port, .token = child->token, .timeout = kStatusLimit, .stop = stop};
    nlohmann::json answer;
    if (!client.Do("GET", "/api/control/status", 200, &answer) || !answer.is_object()) continue;
    // Filled apart from st_, so an answer that fails halfway through changes nothing on show.
    State news;
    try {
      news.lan_mode = answer.value("lan_mode", false);
      if (auto urls = answer.find("lan_urls"); urls != answer.end() && !urls->is_null())
        news.lan_urls = urls->get<std::vector<std::string>>();
      news.update_ready = answer.value("update_ready", "");
    } catch (const nlohmann::json::exception&) {
      continue;  // not the status answer; the next tick asks again
    }
    std::lock_guard lock(mu_);
    // The request ran without the lock and a stop may have begun meanwhile; its news is then
    // dropped.
    if (cur_ != child || stopping_) continue;
    st_.lan_mode = news.lan_mode;
    st_.lan_urls = std::move(news.lan_urls);
    st_.update_ready = std::move(news.update_ready);
    Publish();
  }
}

Result<void> Supervisor::Stop(std::stop_token ctx) {
  std::shared_ptr<Child> child;
  {
    std::lock_guard lock(mu_);
    // Set before halt_ fires, so the woken loop already finds the stop at its first check.
    stopping_ = true;
    child = cur_;
  }
  halt_.request_stop();
  // With no child there is nothing to wait for; Run ends by itself, possibly after this returns.
  if (!child) return {};
  return StopChild(ctx, child);
}

Result<void> Supervisor::StopChild(std::stop_token ctx, const std::shared_ptr<Child>& child) {
  const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(cfg_.stop_grace);
  const auto ask = [&] {
    int port;
    {
      std::lock_guard lock(mu_);
      port = child->port;
    }
    // The child has not printed its port; the loop below asks again once it is known.
    if (port == 0) return false;
    control::Client client{.port = port, .token = child->token, .timeout = kQuitAskLimit, .stop = ctx};
    return client.Do("POST", "/api/control/quit", 202).has_value();
  };
  bool accepted = ask();
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // Wakes at least every 250 ms but not past the deadline. With a grace of 600 ms and quick
      // answers that is at about 250, 500 and 600 ms.
      cv_.wait_until(lock, ctx, std::min(deadline, Steady::now() + kAskAgainEvery),
                     [&] { return child->exited; });
      // Looked at before the deadline, so a child that ended just in time is not killed.
      if (child->exited) return {};
    }
    if (ctx.stop_requested() || Steady::now() >= deadline) return KillChild(child);
    if (!accepted) accepted = ask();
  }
}

Result<void> Supervisor::KillChild(const std::shared_ptr<Child>& child) {
  auto killed = child->proc->Kill();
  std::unique_lock lock(mu_);
  // The wait has no limit and can last through the waiter's 5 s for remaining output.
  if (killed) {
    cv_.wait(lock, [&] { return child->exited; });
    return {};
  }
  lock.unlock();
  logging::Error("launcher: could not stop the server", {{"err", killed.error()}});
  lock.lock();
  // An exit within this time still counts as a successful stop, although the kill reported an
  // error.
  if (cv_.wait_for(lock, kAfterFailedKill, [&] { return child->exited; })) return {};
  return Fail(Wrap(killed.error(), "server did not stop"));
}

void Supervisor::WaitForRetry(std::stop_token halt, const std::string& message) {
  std::unique_lock lock(mu_);
  retry_ = false;  // a Retry made before this failure does not count
  st_ = State{.phase = "failed", .message = message};
  // Published under the same lock that reset retry_, so a Retry answering this state cannot be
  // lost.
  Publish();
  // On a stop the phase stays "failed" until Finish publishes "stopped".
  if (!cv_.wait(lock, halt, [this] { return retry_; })) return;
  retry_ = false;
  st_.phase = "starting";
  st_.message.clear();
  Publish();
}

void Supervisor::WaitBeforeRestart(std::stop_token halt, std::chrono::nanoseconds wait) {
  // Called without mu_, so the replacement may itself call Stop; a stop does not cut it short.
  if (cfg_.sleep) return cfg_.sleep(wait);
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, halt, wait, [] { return false; });
}

void Supervisor::Retry() {
  std::lock_guard lock(mu_);
  if (st_.phase != "failed") return;
  // A flag and not a count: two calls in the same "failed" state lead to one start.
  retry_ = true;
  cv_.notify_all();
}

bool Supervisor::Spawned() const {
  std::lock_guard lock(mu_);
  // True while a child runs, even one that will exit with 3; it turns false again after that exit
  // unless an earlier run counted.
  return cur_ != nullptr || ran_own_;
}

long Supervisor::ChildPid() const {
  std::lock_guard lock(mu_);
  return cur_ && cur_->proc ? cur_->proc->Pid() : 0;
}

Result<std::pair<std::string, bool>> Supervisor::Backup(std::stop_token ctx) {
  control::Client client{.timeout = kBackupLimit, .stop = ctx};
  {
    std::lock_guard lock(mu_);
    // A watched server is "running" too but leaves cur_ empty, so it is refused here.
    if (!cur_ || st_.phase != "running" || cur_->port == 0) return Fail(ErrNotRunning);
    // Port and token are copied out, so a backup lasting up to 600 s does not hold the lock
    // against Stop or the poller.
    client.port = cur_->port;
    client.token = cur_->token;
  }
  nlohmann::json answer;
  TRY(client.Do("POST", "/api/control/backup", 200, &answer));
  if (!answer.is_object() || !answer.contains("name") || !answer["name"].is_string())
    return Fail("control POST /api/control/backup: bad answer");
  // A missing "created" reads as false, while a missing name has already been refused above.
  return std::pair{answer["name"].get<std::string>(), answer.value("created", false)};
}

}  // namespace tavro::launcher
