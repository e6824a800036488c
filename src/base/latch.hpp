// For tests: a latch that threads count down and wait on, as std::latch.
// The Windows build's C++ library waits on an atomic by reading it and only
// then taking the lock it sleeps under, so a count-down between the two is
// never seen and std::latch can wait for ever; this one checks and sleeps
// under one lock. Code built for Windows uses it in place of std::latch.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tavro {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void CountDown() {
    std::lock_guard lock(mu_);
    if (count_ > 0 && --count_ == 0) cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }
  void ArriveAndWait() {
    CountDown();
    Wait();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::ptrdiff_t count_;
};

}  // namespace tavro
