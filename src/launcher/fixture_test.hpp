// For the supervisor's tests: a supervisor running on a thread of its own,
// with every state it publishes collected as the launcher would read them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "launcher/supervisor.hpp"

namespace tavro::launcher::testing {

using namespace std::chrono_literals;

// Generous: Wine starts a program slowly on a busy machine.
inline constexpr auto kLimit = 90s;

inline std::string Describe(const State& s) {
  std::string lan;
  for (const auto& u : s.lan_urls) lan += u + " ";
  return s.phase + " port=" + std::to_string(s.port) + (s.watching ? " watching" : "") +
         " lan=" + (s.lan_mode ? "on " : "off ") + lan + "update=" + s.update_ready + " message=" + s.message;
}

class Running {
 public:
  // Runs the supervisor at once, or (start false) once Start is called.
  explicit Running(SupervisorConfig cfg, FindRunningFn find = findRunning, SupervisorPeriods periods = {},
                   bool start = true)
      : sup(std::move(cfg), std::move(find), periods) {
    ended_ = result_.get_future().share();
    reader_ = std::thread([this] {
      while (auto st = sup.States().Next()) {
        std::lock_guard lock(mu_);
        seen_.push_back(std::move(*st));
        cv_.notify_all();
      }
      std::lock_guard lock(mu_);
      closed_ = true;
      cv_.notify_all();
    });
    if (start) Start();
  }
  void Start() {
    run_ = std::thread([this] { result_.set_value(sup.Run(stop_.get_token())); });
  }
  ~Running() {
    (void)sup.Stop();
    if (run_.joinable()) {
      run_.join();
    } else {
      (void)sup.Run({});  // closes the queue, so the reader ends
    }
    reader_.join();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // The first state read from now on that `want` accepts; fails the test
  // when none comes (the states read meanwhile are in the message).
  State WaitFor(const std::function<bool(const State&)>& want, const std::string& what) {
    std::unique_lock lock(mu_);
    const bool found = cv_.wait_for(lock, kLimit, [&] {
      for (; next_ < seen_.size(); ++next_)
        if (want(seen_[next_])) return true;
      return closed_;
    });
    if (found && next_ < seen_.size()) return seen_[next_++];
    std::string log;
    for (const State& s : seen_) log += "\n  " + Describe(s);
    ADD_FAILURE() << "no state " << what << " came; states:" << log;
    return {};
  }
  State WaitPhase(const std::string& phase) {
    return WaitFor([&](const State& s) { return s.phase == phase; }, phase);
  }

  // Run's result, once it has returned.
  Result<void> Ended() {
    if (ended_.wait_for(kLimit) != std::future_status::ready) {
      ADD_FAILURE() << "Run did not return";
      return Fail("Run did not return");
    }
    return ended_.get();
  }
  bool EndedWithin(std::chrono::milliseconds limit) {
    return ended_.wait_for(limit) == std::future_status::ready;
  }
  // Ends Run's context, as the launcher's end would.
  void Cancel() { stop_.request_stop(); }

  std::vector<State> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  Supervisor sup;

 private:
  std::stop_source stop_;
  std::promise<Result<void>> result_;
  std::shared_future<Result<void>> ended_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<State> seen_;
  std::size_t next_ = 0;
  bool closed_ = false;
  std::thread reader_, run_;
};

// The restart waits asked for, in place of waiting them out, and a clock
// that moves by them alone: given as the crash window's clock, however
// slowly the machine starts each child, the crashes are as far apart as the
// waits between them.
struct Sleeps {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::chrono::nanoseconds> asked;
  FakeClock clock{Instant{} + std::chrono::hours(1000)};
  std::function<void(std::chrono::nanoseconds)> Hook(std::function<void(std::size_t)> after = {}) {
    return [this, after](std::chrono::nanoseconds d) {
      std::size_t n;
      clock.Advance(d);
      {
        std::lock_guard lock(mu);
        asked.push_back(d);
        n = asked.size();
        cv.notify_all();
      }
      if (after) after(n);
    };
  }
  // Whether the n-th wait was asked for within kLimit; a test of many
  // slow starts waits for each in turn, so no single limit has to cover
  // them all.
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kLimit, [&] { return asked.size() >= n; });
  }
  std::function<Instant()> Now() {
    return [this] { return clock.Now(); };
  }
  std::vector<std::chrono::nanoseconds> Asked() {
    std::lock_guard lock(mu);
    return asked;
  }
};

}  // namespace tavro::launcher::testing
