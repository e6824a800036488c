// Work handed to a tray's own thread, run there in the order it was given.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace tavro::tray {

class Jobs {
 public:
  // Queues `work`; true when the queue was empty, so the thread has to be
  // woken to run it (a queue that holds work already has a wake-up coming).
  bool Add(std::function<void()> work) {
    std::lock_guard lock(mu_);
    work_.push_back(std::move(work));
    return work_.size() == 1;
  }

  // On the tray's thread: runs everything queued so far.
  void RunAll() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mu_);
      now.swap(work_);
    }
    for (auto& w : now) w();
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> work_;
};

}  // namespace tavro::tray
