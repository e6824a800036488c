// Outbound TCP: one connection that carries bytes one way and is closed
// again, for devices that take a raw stream and answer nothing (network
// receipt printers).
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/cancel.hpp"

namespace tavro::platform {

// A connect or write that ran out of its time.
inline constexpr Sentinel ErrTimedOut{"i/o timeout"};

struct SendLimits {
  // For resolving the host and connecting, together.
  std::chrono::milliseconds dial = std::chrono::seconds(3);
  // For writing every byte, counted from the moment the connection stands.
  std::chrono::milliseconds write = std::chrono::seconds(5);
};

// Connects to `host` (a name or an IP address, without brackets) on `port`,
// writes all of `bytes`, and closes the connection; nothing is read. A stop
// request ends a connect or write in progress at once. Failures read
// "dial <host>:<port>: <cause>" or "write <host>:<port>: <cause>"; those
// that ran out of time are ErrTimedOut, those stopped are ErrCancelled.
Result<void> TCPSend(std::stop_token stop, const std::string& host, const std::string& port,
                     std::string_view bytes, SendLimits limits = {});

}  // namespace tavro::platform
