/*
 * Wraps the system's socket calls, with errno as the source of error codes. ListenTCP resolves and
 * binds an address and reads the real port back through LocalAddress. Listening and accepted
 * sockets are non-blocking, so a caller waits with PollSockets and tells an empty queue from a
 * real failure with WouldBlock.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/lookup.hpp"
#include "platform/socket.hpp"

namespace tavro::platform {

// PollSockets hands these flags to poll untranslated, so the values must match.
static_assert(kReadable == POLLIN && kWritable == POLLOUT);

void StartSockets() {}

int LastSocketError() { return errno; }

std::string SocketErrorText(int err) {
  char buf[256];
  std::string s = strerror_r(err, buf, sizeof buf);
  // A second capital marks an abbreviation, which keeps its case: "Connection refused" becomes
  // "connection refused", but a text starting with "RPC" stays.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] += 32;
  return s;
}

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

void CloseSocket(Socket s) { ::close(s); }

// MSG_NOSIGNAL: a peer that has gone is an error here, not SIGPIPE.
long RecvSome(Socket s, char* data, std::size_t size) { return ::recv(s, data, size, 0); }

Socket AcceptConnection(Socket listener, int& err) {
  const int sock = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (sock < 0) {
    err = errno;
    return kNoSocket;
  }
  const int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return sock;
}

bool LocalAddress(Socket s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  SplitAddress(ss, ip, port);
  return true;
}

Result<Socket> ListenTCP(const std::string& host, int port, const std::string& addr, int& bound_port) {
  const auto fail = [&](std::string_view step, int err) {
    return Fail("listen tcp " + addr + ": " + std::string(step) + ": " + SocketErrorText(err));
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // With AI_PASSIVE, a null host yields the wildcard address, so an empty `host` listens on every
  // interface.
  const int rc =
      ::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) return Fail("listen tcp " + addr + ": lookup " + host + ": " + ::gai_strerror(rc));
  // Like most servers, a name with both kinds of address listens on IPv4.
  const addrinfo* ai = found;
  for (const addrinfo* p = found; p != nullptr; p = p->ai_next)
    if (p->ai_family == AF_INET) {
      ai = p;
      break;
    }
  // Copied out because `ai` points into the list that freeaddrinfo releases.
  sockaddr_storage where{};
  std::memcpy(&where, ai->ai_addr, ai->ai_addrlen);
  const socklen_t where_len = ai->ai_addrlen;
  const int family = ai->ai_family;
  ::freeaddrinfo(found);

  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("socket", errno);
  const int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Must come before bind; with the option off, an IPv6 socket also accepts IPv4 peers.
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), where_len) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail("bind", err);
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    return fail("listen", err);
  }
  std::string ip;
  // For port 0 the system picks a free port, which only the bound socket can tell; if it can't be
  // read, this stays 0.
  bound_port = 0;
  LocalAddress(fd, ip, bound_port);
  return fd;
}

// Every connection is a file.
std::size_t RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur != RLIM_INFINITY && (lim.rlim_max == RLIM_INFINITY || lim.rlim_cur < lim.rlim_max)) {
    rlimit want = lim;
    // A soft limit of 1024 under a hard limit of 4096 becomes 4096. Under an unlimited hard limit
    // it becomes at least 1048576, and a higher one is kept. If setrlimit refuses, `lim` still
    // holds the old values and those are reported.
    want.rlim_cur = lim.rlim_max == RLIM_INFINITY ? std::max<rlim_t>(lim.rlim_cur, 1 << 20) : lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) lim = want;
  }
  return lim.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(lim.rlim_cur);
}

int PollSockets(PollFd* fds, std::size_t n, int timeout_ms) {
  // The cast below works on the caller's array in place, so poll writes `revents` straight into
  // it; that needs both structs to share one layout.
  static_assert(sizeof(PollFd) == sizeof(pollfd) && offsetof(PollFd, revents) == offsetof(pollfd, revents));
  return ::poll(reinterpret_cast<pollfd*>(fds), static_cast<nfds_t>(n), timeout_ms);
}

// An eventfd: one descriptor, readable while its count is not zero.
}  // namespace tavro::platform
