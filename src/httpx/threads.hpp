// The server's threads: every one runs the io context, and the same
// threads run the handlers. A request whose head (and body) is in runs on
// the thread that read it, and its reply goes out from there, so a request
// usually crosses no thread at all.
//
// At most one thread waits in the io context for something to do. With
// two or more there, the io context would wake a second one for every
// event it hands out (it passes its poller on before it runs a
// completion), and a request would cost a dozen wakes. So while a handler
// runs, exactly one other thread is kept free for the I/O (the reads,
// writes and time-outs of every connection, and the completions a handler
// waits for while it reads a streamed body or hands over its reply's bytes;
// a reply itself waits for its client with its connection, never with a
// handler, see session.cpp); a thread whose handler is
// done goes back to being that one if there is none, and else parks here.
// A handler that starts when no other thread is free unparks one, or makes
// one: a request costs one wake at most before its reply.
//
// When the last handler running ends, its thread takes the I/O back from
// the thread that was free meanwhile, and that one parks (TakeBack), rather
// than the other way round. A quiet server's requests then all run on one
// thread, on a processor that still holds what the last one used (the
// database connection's pages above all); a thread that ran the last one
// on another processor reads those again from memory. The hand-back costs
// two wakes, after the reply is out; a request that arrives meanwhile is
// read by the free thread, as before.
//
// At most max_active handlers run at once; one past that waits in a queue,
// and the next handler to end hands its turn on. A thread parked for
// kLinger ends, leaving the count under the lock before it does, so a
// thread is counted exactly while it lives. The thread that calls Host
// (the server's Serve) is the first and never ends of itself; at rest it
// is the one thread left, as one free for kLinger hands the I/O back to it.
//
// Threads: Host on Serve's thread, Drain and Join on the server's owner
// (Stop); Post from any thread; the work itself on the io context's
// threads. The counts are under the lock.
#pragma once

#include <boost/asio/defer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tavro::httpx {

// How long a parked thread, or one free in the io context beside the
// parked host, waits for work before it ends.
inline constexpr std::chrono::seconds kLinger{5};

class Threads {
 public:
  Threads(boost::asio::io_context& io, std::size_t max_active) : io_(io), max_active_(max_active) {}
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  // Runs the io context (and handlers) on the calling thread until the io
  // context stops or Join begins.
  void Host();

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
  // The threads in the io context, with a handler or free for the I/O
  // (1 on a server at rest).
  std::size_t Runners() {
    std::lock_guard lock(mu_);
    return runners_;
  }
  // Once the io context has stopped: waits for every thread but the host's
  // to end.
  void Join();

 private:
  // Each turn ends with Leave, however its work ends.
  struct Leaving {
    Threads* t;
    ~Leaving() { t->Leave(); }
  };

  template <class Work>
  void Run(Work&& work) {
    ran_handler_ = true;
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
    if (taking_back_ != 0) {
      EndTakeBack();
    } else if (runners_ == busy_) {
      Free();
    }
    return true;
  }
  // A handler ended: a waiting one takes its turn, else the turn is free.
  void Leave();
  // Under the lock: one more thread free for the I/O, unparked or made.
  void Free();
  // Under the lock: wakes the host when it is parked and not yet called;
  // false when it is not.
  bool CallHost();
  // A thread's life: the io context, parked between turns when another
  // thread is free, until the io context stops or the thread ends.
  void Loop(bool host);
  // Under the lock: parks the calling thread until it is called back
  // (true) or is to end (false, and it has left the count).
  bool Park(std::unique_lock<std::mutex>& lock, bool host);
  // Under the lock: the calling thread (not the host) leaves the count.
  void Retire();
  // Under the lock, on the thread of the last handler to end, with one
  // other thread free: wakes that one, which parks when it sees the take-
  // back (in Loop), and waits until it has, or until a handler started
  // meanwhile, for which this thread is then the one free. False when the
  // threads are being joined.
  bool TakeBack(std::unique_lock<std::mutex>& lock);
  // Under the lock: the take-back under way is over (the free thread parked,
  // or a handler started).
  void EndTakeBack();

  boost::asio::io_context& io_;
  const std::size_t max_active_;
  std::mutex mu_;
  std::condition_variable drained_;
  std::condition_variable called_, host_called_cv_;  // parked threads, the parked host
  std::condition_variable taken_back_;               // the thread in TakeBack
  std::vector<std::thread> threads_;                 // made here, counted
  std::vector<std::thread> ended_;                   // retired, to be joined
  std::size_t runners_ = 0;                          // in the io context, with a handler or free
  std::size_t busy_ = 0;                             // handlers running, or handed a turn
  std::size_t parked_ = 0;                           // waiting to be called back (the host aside)
  std::size_t calls_ = 0;                            // of them called back, not yet up
  bool host_parked_ = false, host_called_ = false;
  std::size_t outstanding_ = 0;  // work posted and not yet ended
  std::deque<std::function<void()>> waiting_;
  bool joining_ = false;
  // The take-back under way, 0 when none; each has a number of its own,
  // so that one that has ended is never taken for the next.
  std::uint64_t taking_back_ = 0, take_backs_ = 0;
  // Set on a thread when it starts a handler's work.
  static inline thread_local bool ran_handler_ = false;
  // Set on a thread by the wake TakeBack sends it.
  static inline thread_local bool woken_to_yield_ = false;
};

}  // namespace tavro::httpx
