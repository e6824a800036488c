/*
 * Turns a host and port into addresses to connect to within a deadline, and socket addresses back
 * into text. Resolve first tries the host as a literal IP on the calling thread; any other host
 * goes to a detached thread, and the two sides meet in one shared Lookup guarded by its mutex. The
 * last owner of that Lookup frees the address list.
 */
#include "platform/lookup.hpp"

#if !defined(_WIN32)
#include <netinet/in.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/socket.hpp"

namespace tavro::platform {

namespace {

std::string lookupErrorText(int rc) {
#if defined(_WIN32)
  // The look-up answers with the socket layer's own error codes.
  return SocketErrorText(rc);
#else
  return ::gai_strerror(rc);
#endif
}

}  // namespace

Lookup::~Lookup() {
  if (res) ::freeaddrinfo(res);
}

Result<std::shared_ptr<Lookup>> Resolve(std::stop_token stop, const std::string& host,
                                        const std::string& port, Steady::time_point deadline) {
  StartSockets();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  auto numeric = std::make_shared<Lookup>();
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  numeric->rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &numeric->res);
  if (numeric->rc == 0) return numeric;

  auto st = std::make_shared<Lookup>();
  hints.ai_flags = AI_NUMERICSERV;
  // Everything is captured by value because the thread may outlive this call: after a timeout or a
  // stop, its copy of st keeps the mutex and the result alive until getaddrinfo returns.
  std::thread([st, hints, host, port] {
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    std::lock_guard lock(st->mu);
    st->rc = rc;
    st->res = res;
    st->done = true;
    st->cv.notify_all();
  }).detach();
  std::unique_lock lock(st->mu);
  while (!st->done) {
    if (stop.stop_requested()) return Fail(ErrCancelled);
    if (Steady::now() >= deadline) return Fail(ErrTimedOut);
    // With 20 ms left this waits at most 20 ms, with 2 s left at most 50 ms, so a stop request is
    // noticed within about one slice.
    st->cv.wait_for(lock, std::min<Steady::duration>(deadline - Steady::now(), kStopSlice));
  }
  if (st->rc != 0) return Fail("lookup " + host + ": " + lookupErrorText(st->rc));
  return st;
}

std::string JoinHostPort(const std::string& host, const std::string& port) {
  // A colon marks an IPv6 host: "::1" and "80" give "[::1]:80".
  return host.find(':') == std::string::npos ? host + ":" + port : "[" + host + "]:" + port;
}

void SplitAddress(const sockaddr_storage& ss, std::string& ip, int& port) {
  ip.clear();
  port = 0;
  sockaddr_storage a = ss;
  if (a.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    // A dual-stack socket shows IPv4 peers as ::ffff:a.b.c.d; name them as
    // the IPv4 addresses they are.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      sockaddr_in in4{};
      in4.sin_family = AF_INET;
      in4.sin_port = in6->sin6_port;
      // The IPv4 address is the last 4 of the 16 bytes; it and the port are copied unconverted, as
      // both forms use network byte order.
      std::memcpy(&in4.sin_addr, in6->sin6_addr.s6_addr + 12, 4);
      std::memset(&a, 0, sizeof a);
      std::memcpy(&a, &in4, sizeof in4);
    }
  }
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  const auto len =
      static_cast<socklen_t>(a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&a), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(serv);
  }
}

}  // namespace tavro::platform
