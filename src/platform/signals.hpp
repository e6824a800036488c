// Process signals.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

namespace tavro::platform {

// A write to a closed socket or pipe fails with an error instead of ending
// the process. Call once at start.
void IgnoreSigpipe();

// Turns the first interrupt or termination signal (SIGINT, SIGTERM) into a
// stop request on Token() and one call of `on_signal` with the signal's
// number; later ones are swallowed while the watch lives, so a second Ctrl-C
// cannot cut a shutdown short. Destroying the watch stops watching.
//
// The signals are blocked in the constructing thread and every thread it
// starts afterwards, so make the watch on the main thread before starting
// any other.
class SignalWatch {
 public:
  explicit SignalWatch(std::function<void(int)> on_signal = {});
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  std::stop_token Token() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro::platform
