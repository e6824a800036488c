#include "httpx/threads.hpp"

#include <algorithm>

namespace tavro::httpx {

void Threads::Host() {
  {
    std::lock_guard lock(mu_);
    if (joining_) return;
    ++runners_;
  }
  Loop(true);
}

bool Threads::CallHost() {
  if (!host_parked_ || host_called_) return false;
  host_called_ = true;
  host_called_cv_.notify_one();
  return true;
}

void Threads::Free() {
  ++runners_;
  if (CallHost()) return;
  if (parked_ > calls_) {
    ++calls_;
    called_.notify_one();
    return;
  }
  if (joining_) return;
  for (auto& t : ended_) t.join();  // they have left already, or are leaving
  ended_.clear();
  threads_.emplace_back([this] { Loop(false); });
}

void Threads::Loop(bool host) {
  for (;;) {
    const std::size_t ran = io_.run_one_for(kLinger);
    if (io_.stopped()) return;
    if (ran != 0) {
      if (!std::exchange(ran_handler_, false) && !std::exchange(woken_to_yield_, false)) continue;
      // What the handler left queued on this thread (its reply's
      // completion, a turn handed on) runs here before the thread may
      // park: the io context tells no other thread of it.
      while (io_.poll_one() != 0) {
      }
      ran_handler_ = false;
    }
    std::unique_lock lock(mu_);
    if (joining_) return;
    if (ran == 0) {
      // Free for kLinger beside the parked host: the host takes the I/O
      // back (counted in this one's place), and this thread ends.
      if (host || !CallHost()) continue;
      Retire();
      return;
    }
    if (taking_back_ != 0) {
      // The thread of the last handler takes the I/O back; this one parks.
      EndTakeBack();
      if (!Park(lock, host)) return;
      continue;
    }
    // The one thread free for the I/O stays in the io context.
    if (runners_ - busy_ <= 1) continue;
    if (busy_ == 0 && runners_ == 2) {
      if (!TakeBack(lock)) return;
      continue;
    }
    if (!Park(lock, host)) return;
  }
}

bool Threads::TakeBack(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t mine = ++take_backs_;
  taking_back_ = mine;
  lock.unlock();
  // Wakes the free thread in the io context (whichever runs it, it is not
  // this one).
  boost::asio::post(io_, [] { woken_to_yield_ = true; });
  lock.lock();
  taken_back_.wait(lock, [&] { return taking_back_ != mine || joining_; });
  return !joining_;
}

void Threads::EndTakeBack() {
  taking_back_ = 0;
  taken_back_.notify_all();
}

bool Threads::Park(std::unique_lock<std::mutex>& lock, bool host) {
  --runners_;
  if (host) {
    host_parked_ = true;
    host_called_cv_.wait(lock, [&] { return host_called_ || joining_; });
    host_parked_ = host_called_ = false;
    return !joining_;
  }
  ++parked_;
  const auto until = std::chrono::steady_clock::now() + kLinger;
  const bool up = called_.wait_until(lock, until, [&] { return calls_ > 0 || joining_; });
  --parked_;
  if (joining_) return false;  // Join holds this thread and waits for it
  if (up) {
    --calls_;
    return true;
  }
  Retire();
  return false;
}

void Threads::Retire() {
  const auto me = std::find_if(threads_.begin(), threads_.end(),
                               [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
  ended_.push_back(std::move(*me));
  threads_.erase(me);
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
    ran_handler_ = true;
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
    called_.notify_all();
    host_called_cv_.notify_all();
    taken_back_.notify_all();
    all = std::move(threads_);
    for (auto& t : ended_) all.push_back(std::move(t));
    ended_.clear();
  }
  for (auto& t : all) t.join();
}

}  // namespace tavro::httpx
