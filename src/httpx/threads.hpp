// The server's threads: every one runs the io context, and the same
// threads run the handlers. A request whose head (and body) is in runs on
// the thread that read it, and its reply goes out from there, so a request
// usually crosses no thread at all.
//
// Threads are made on demand: whenever a handler starts, at least
// kSpareThreads others stay free of handlers for the I/O (reads, writes,
// time-outs, and the completions that a handler waits for while it streams
// a body or a reply), so there are never more than max_active +
// kSpareThreads. At most max_active handlers run at once; one past that
// waits in a queue, and the next handler to end hands its turn on. A
// thread beyond the spare ones that has had nothing to do for kLinger
// ends, and it leaves the count under the lock before it does: a thread
// is counted exactly while it runs the io context.
//
// Threads: Start and Join on the server's owner (Bind, Stop); Post from any
// thread; the work itself on the io context's threads. The counts are
// under the lock.
#pragma once

#include <boost/asio/defer.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tavro::httpx {

// Threads kept free of handlers while handlers run.
inline constexpr std::size_t kSpareThreads = 2;
// How long a thread past the spare ones waits for work before it ends.
inline constexpr std::chrono::seconds kLinger{5};

class Threads {
 public:
  Threads(boost::asio::io_context& io, std::size_t max_active) : io_(io), max_active_(max_active) {}
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  // Makes the first kSpareThreads threads.
  void Start();

  // Runs `work` as a handler on one of the threads, usually the calling
  // one once its own work is done (when it is one of them). `work` may
  // block.
  template <class Work>
  void Post(Work&& work) {
    {
      std::lock_guard lock(mu_);
      ++outstanding_;
    }
    boost::asio::defer(io_, [this, w = std::forward<Work>(work)]() mutable { Run(std::move(w)); });
  }

  // Until no work posted is waiting or running (the io context still runs).
  void Drain();
  // Once the io context has stopped: waits for every thread to end.
  void Join();

 private:
  // Each turn ends with Leave, however its work ends.
  struct Leaving {
    Threads* t;
    ~Leaving() { t->Leave(); }
  };

  template <class Work>
  void Run(Work&& work) {
    if (!Enter(work)) return;
    const Leaving leaving{this};
    std::forward<Work>(work)();
  }

  // False when max_active handlers run: then `work` waits in the queue.
  template <class Work>
  bool Enter(Work& work) {
    std::lock_guard lock(mu_);
    if (busy_ >= max_active_) {
      waiting_.emplace_back(std::move(work));
      return false;
    }
    ++busy_;
    if (threads_.size() - busy_ < kSpareThreads) Grow();
    return true;
  }
  // A handler ended: a waiting one takes its turn, else the turn is free.
  void Leave();
  void Grow();  // under the lock
  // A thread's life: the io context, until it stops or the thread retires.
  void Loop();
  // True when the calling thread, idle for kLinger, is not needed: it has
  // left the count and is to end.
  bool Retire();

  boost::asio::io_context& io_;
  const std::size_t max_active_;
  std::mutex mu_;
  std::condition_variable drained_;
  std::vector<std::thread> threads_;  // running the io context, counted
  std::vector<std::thread> ended_;    // retired, to be joined
  std::size_t busy_ = 0;              // handlers running, or handed a turn
  std::size_t outstanding_ = 0;       // work posted and not yet ended
  std::deque<std::function<void()>> waiting_;
  bool joining_ = false;
};

}  // namespace tavro::httpx
