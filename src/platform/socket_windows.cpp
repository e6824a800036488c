// Winsock. Readiness is waited for with WSAPoll. The system has no
// descriptor limit to raise.

// The system headers build on the first ones: keep their order.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/wide.hpp"
#include "platform/lookup.hpp"
#include "platform/socket.hpp"

namespace tavro::platform {

void StartSockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    (void)::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

int LastSocketError() { return ::WSAGetLastError(); }

std::string SocketErrorText(int err) {
  // The failures a user may read about (a port in use, a printer that
  // refuses) in the same words on every system.
  switch (err) {
    case WSAEADDRINUSE:
      return "address already in use";
    case WSAEADDRNOTAVAIL:
      return "cannot assign requested address";
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAECONNRESET:
      return "connection reset by peer";
    case WSAECONNABORTED:
      return "software caused connection abort";
    case WSAETIMEDOUT:
      return "connection timed out";
    case WSAEHOSTUNREACH:
      return "no route to host";
    case WSAENETUNREACH:
      return "network is unreachable";
    case WSAEACCES:
      return "permission denied";
    default:
      break;
  }
  std::string s = SystemErrorText(static_cast<unsigned long>(err));
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] += 32;
  return s;
}

bool WouldBlock(int err) { return err == WSAEWOULDBLOCK; }

void CloseSocket(Socket s) { ::closesocket(static_cast<SOCKET>(s)); }

long RecvSome(Socket s, char* data, std::size_t size) {
  const int n = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  return ::recv(static_cast<SOCKET>(s), data, n, 0);
}

namespace {

bool SetNonBlocking(SOCKET s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

// A socket made here is not inherited by child processes.
SOCKET NewSocket(int family, int type, int protocol) {
  StartSockets();
  return ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

Socket AcceptConnection(Socket listener, int& err) {
  const SOCKET sock = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (sock == INVALID_SOCKET) {
    err = ::WSAGetLastError();
    return kNoSocket;
  }
  // An accepted socket takes the listener's non-blocking mode; said again
  // to be sure, and kept out of child processes.
  SetNonBlocking(sock);
  ::SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
  const BOOL one = TRUE;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return static_cast<Socket>(sock);
}

bool LocalAddress(Socket s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  SplitAddress(ss, ip, port);
  return true;
}

Result<Socket> ListenTCP(const std::string& host, int port, const std::string& addr, int& bound_port) {
  StartSockets();
  const auto fail = [&](std::string_view step, int err) {
    return Fail("listen tcp " + addr + ": " + std::string(step) + ": " + SocketErrorText(err));
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc =
      ::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) return Fail("listen tcp " + addr + ": lookup " + host + ": " + SocketErrorText(rc));
  const addrinfo* ai = found;
  for (const addrinfo* p = found; p != nullptr; p = p->ai_next)
    if (p->ai_family == AF_INET) {
      ai = p;
      break;
    }
  sockaddr_storage where{};
  std::memcpy(&where, ai->ai_addr, ai->ai_addrlen);
  const int where_len = static_cast<int>(ai->ai_addrlen);
  const int family = ai->ai_family;
  ::freeaddrinfo(found);

  const SOCKET fd = NewSocket(family, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET) return fail("socket", ::WSAGetLastError());
  // Here SO_REUSEADDR would let a second server take a port already in
  // use; exclusive use makes a taken port fail to bind, as elsewhere.
  const BOOL one = TRUE, zero = FALSE;
  ::setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  if (family == AF_INET6)
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&zero), sizeof zero);
  const auto close_fail = [&](std::string_view step) {
    const int err = ::WSAGetLastError();
    ::closesocket(fd);
    return fail(step, err);
  };
  if (!SetNonBlocking(fd)) return close_fail("socket");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), where_len) != 0) return close_fail("bind");
  if (::listen(fd, SOMAXCONN) != 0) return close_fail("listen");
  std::string ip;
  bound_port = 0;
  LocalAddress(static_cast<Socket>(fd), ip, bound_port);
  return static_cast<Socket>(fd);
}

std::size_t RaiseOpenFileLimit() { return std::size_t{1} << 14; }

int PollSockets(PollFd* fds, std::size_t n, int timeout_ms) {
  std::vector<WSAPOLLFD> p(n);
  for (std::size_t i = 0; i < n; ++i) {
    p[i].fd = static_cast<SOCKET>(fds[i].sock);
    p[i].events = static_cast<short>(((fds[i].events & kReadable) ? POLLRDNORM : 0) |
                                     ((fds[i].events & kWritable) ? POLLWRNORM : 0));
    p[i].revents = 0;
  }
  const int rc = ::WSAPoll(p.data(), static_cast<ULONG>(n), timeout_ms);
  for (std::size_t i = 0; i < n; ++i) fds[i].revents = p[i].revents;
  return rc;
}

}  // namespace tavro::platform
