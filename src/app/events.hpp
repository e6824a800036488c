// The pass's wait for its first reason to stop. Requests are one-slot: a
// request made while one of its kind waits is dropped, and asking never
// blocks, so hooks are safe to call from any request handler.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/error.hpp"

namespace tavro::app {

enum class Event { Signal, Quit, Install, Restart, ServeEnded };

class Events {
 public:
  void Post(Event e) {
    {
      std::lock_guard lock(mu_);
      pending_[static_cast<int>(e)] = true;
    }
    cv_.notify_all();
  }
  void PostServeEnded(Result<void> result) {
    {
      std::lock_guard lock(mu_);
      serve_result_ = std::move(result);
      pending_[static_cast<int>(Event::ServeEnded)] = true;
    }
    cv_.notify_all();
  }
  // Blocks until an event is pending and takes it.
  Event Wait() {
    std::unique_lock lock(mu_);
    for (;;) {
      for (int i = 0; i < kCount; ++i) {
        if (pending_[i]) {
          pending_[i] = false;
          return static_cast<Event>(i);
        }
      }
      cv_.wait(lock);
    }
  }
  Result<void> ServeResult() {
    std::lock_guard lock(mu_);
    return serve_result_.value_or(Result<void>{});
  }

 private:
  static constexpr int kCount = 5;
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_[kCount] = {};
  std::optional<Result<void>> serve_result_;
};

}  // namespace tavro::app
