// The name look-up and dial order of outbound TCP connections and the
// numeric form of an address, the same on every system; each system's own
// code makes and waits for the sockets.
#pragma once

// The system headers build on the first ones: keep their order.
// clang-format off
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif
// clang-format on

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "base/error.hpp"
#include "platform/cancel.hpp"
#include "platform/tcp.hpp"

namespace tavro::platform {

using Steady = std::chrono::steady_clock;
// How often a wait looks at the stop token.
inline constexpr auto kStopSlice = std::chrono::milliseconds(50);

// One name look-up's answer. A look-up that needs the resolver runs on a
// task of its own, so that a slow resolver cannot hold the caller past its
// deadline; the task finishes on its own and the shared state frees the
// answer.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  addrinfo* res = nullptr;
  Lookup() = default;
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;
  ~Lookup();
};

// The stream addresses of `host` (a name or an IP address) on the numeric
// `port`: an address at once, a name through the resolver until the
// deadline or a stop request.
Result<std::shared_ptr<Lookup>> Resolve(std::stop_token stop, const std::string& host,
                                        const std::string& port, Steady::time_point deadline);

// "host:port", with an IPv6 host in brackets.
std::string JoinHostPort(const std::string& host, const std::string& port);

// Connects to the first of `found`'s addresses that takes the connection,
// in the resolver's order, through `connect(const addrinfo&)`; returns what
// it returns, or the last failure. Running out of time or being stopped
// ends the tries, as the next address would fail the same way.
template <class Connect>
auto DialFirst(const Lookup& found, Connect connect) -> decltype(connect(*found.res)) {
  Error last("no address");
  for (const addrinfo* a = found.res; a; a = a->ai_next) {
    auto conn = connect(*a);
    if (conn) return conn;
    last = conn.error();
    if (last.Is(ErrTimedOut) || last.Is(ErrCancelled)) break;
  }
  return Fail(last);
}

// The numeric IP and port of an address, an IPv4 peer of a dual-stack
// socket (::ffff:a.b.c.d) named as the IPv4 address it is; "" and 0 when
// the address has no numeric form.
void SplitAddress(const sockaddr_storage& ss, std::string& ip, int& port);

}  // namespace tavro::platform
