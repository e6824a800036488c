// Windows has no interrupt or termination signals: a console program gets
// control events instead (Ctrl-C, Ctrl-Break, its console window closing,
// the user logging off, the system shutting down), each on a thread the
// system starts for it. They stand in for SIGINT (the two keys) and SIGTERM
// (the others).
#include <windows.h>

#include <condition_variable>
#include <csignal>
#include <mutex>

#include "platform/signals.hpp"

namespace tavro::platform {

// Writes to a closed socket already fail with an error here.
void IgnoreSigpipe() {}

namespace {

struct Watch {
  std::function<void(int)> on_signal;
  std::stop_source stop;
  bool fired = false;
};

std::mutex mu;
std::condition_variable changed;
Watch* active = nullptr;
int calling = 0;  // handlers inside on_signal

BOOL WINAPI OnConsoleEvent(DWORD type) {
  int sig;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      sig = SIGINT;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      sig = SIGTERM;
      break;
    default:
      return FALSE;
  }
  std::unique_lock lock(mu);
  Watch* w = active;
  if (w == nullptr) return FALSE;  // not watching: the default, ending the process
  if (!w->fired) {
    w->fired = true;
    w->stop.request_stop();
    if (w->on_signal) {
      ++calling;
      lock.unlock();
      w->on_signal(sig);
      lock.lock();
      --calling;
      changed.notify_all();
    }
  }
  // After these three the system ends the process as soon as the handler
  // returns (or after a few seconds): hold it back so the server's shutdown
  // can finish. The process's own end stops this thread with it.
  if (sig == SIGTERM) {
    lock.unlock();
    ::Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

struct SignalWatch::Impl : Watch {};

SignalWatch::SignalWatch(std::function<void(int)> on_signal) : impl_(std::make_unique<Impl>()) {
  impl_->on_signal = std::move(on_signal);
  {
    std::lock_guard lock(mu);
    active = impl_.get();
  }
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

SignalWatch::~SignalWatch() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  std::unique_lock lock(mu);
  if (active == impl_.get()) active = nullptr;
  changed.wait(lock, [] { return calling == 0; });
}

std::stop_token SignalWatch::Token() const { return impl_->stop.get_token(); }

}  // namespace tavro::platform
