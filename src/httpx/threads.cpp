#include "httpx/threads.hpp"

#include <algorithm>

namespace tavro::httpx {

void Threads::Start() {
  std::lock_guard lock(mu_);
  threads_.reserve(max_active_ + kSpareThreads);
  while (threads_.size() < kSpareThreads) Grow();
}

void Threads::Grow() {
  if (joining_) return;
  for (auto& t : ended_) t.join();  // they have left already, or are leaving
  ended_.clear();
  threads_.emplace_back([this] { Loop(); });
}

void Threads::Loop() {
  for (;;) {
    if (io_.run_one_for(kLinger) != 0) continue;
    if (io_.stopped() || Retire()) return;
  }
}

bool Threads::Retire() {
  std::lock_guard lock(mu_);
  // Once joining, Join holds this thread and waits for it.
  if (joining_) return true;
  // The spare threads stay, beside those that run handlers.
  if (threads_.size() - busy_ <= kSpareThreads) return false;
  const auto me = std::find_if(threads_.begin(), threads_.end(),
                               [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
  ended_.push_back(std::move(*me));
  threads_.erase(me);
  return true;
}

void Threads::Leave() {
  std::function<void()> next;
  {
    std::lock_guard lock(mu_);
    --outstanding_;
    if (waiting_.empty()) {
      --busy_;
      if (outstanding_ == 0) drained_.notify_all();
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  // The turn passes on, counted as it is; this thread is done with its
  // own work, so the next runs here, after whatever it still has queued.
  boost::asio::defer(io_, [this, next = std::move(next)] {
    const Leaving leaving{this};
    next();
  });
}

void Threads::Drain() {
  std::unique_lock lock(mu_);
  drained_.wait(lock, [&] { return outstanding_ == 0; });
}

void Threads::Join() {
  std::vector<std::thread> all;
  {
    std::lock_guard lock(mu_);
    joining_ = true;
    all = std::move(threads_);
    for (auto& t : ended_) all.push_back(std::move(t));
    ended_.clear();
  }
  for (auto& t : all) t.join();
}

}  // namespace tavro::httpx
