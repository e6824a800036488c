/*
 * Blocks SIGINT and SIGTERM in the constructing thread and collects them with sigwait on a waiter
 * thread, so the callback runs as ordinary code, not inside a signal handler. The destructor sets
 * a flag, wakes and joins that thread, then restores the saved mask.
 */
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "platform/signals.hpp"

namespace tavro::platform {

void IgnoreSigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

struct SignalWatch::Impl {
  std::function<void(int)> on_signal;
  std::stop_source stop;
  sigset_t set{};
  sigset_t old{};
  std::atomic<bool> closing = false;
  std::thread waiter;

  void Wait() {
    bool fired = false;
    for (;;) {
      int sig = 0;
      if (::sigwait(&set, &sig) != 0) continue;
      // Checked before `fired`, so the waiter also ends when an earlier signal has already made
      // the stop request.
      if (closing.load()) return;
      if (fired) continue;
      fired = true;
      stop.request_stop();
      if (on_signal) on_signal(sig);
    }
  }
};

SignalWatch::SignalWatch(std::function<void(int)> on_signal) : impl_(std::make_unique<Impl>()) {
  impl_->on_signal = std::move(on_signal);
  ::sigemptyset(&impl_->set);
  ::sigaddset(&impl_->set, SIGINT);
  ::sigaddset(&impl_->set, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &impl_->set, &impl_->old);
  // Started after the mask is set, because the new thread inherits it and sigwait needs the
  // signals blocked.
  impl_->waiter = std::thread([impl = impl_.get()] { impl->Wait(); });
}

SignalWatch::~SignalWatch() {
  impl_->closing = true;
  // Wakes the waiter with a signal aimed at it alone; it sees `closing` and
  // ends without treating it as a request to stop.
  ::pthread_kill(impl_->waiter.native_handle(), SIGTERM);
  impl_->waiter.join();
  ::pthread_sigmask(SIG_SETMASK, &impl_->old, nullptr);
}

std::stop_token SignalWatch::Token() const { return impl_->stop.get_token(); }

}  // namespace tavro::platform
