// Winsock. The connect is waited for with select, which reports a refused
// connection as an exception; poll does not on every Windows version.

// The system headers build on the first ones: keep their order.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <utility>

#include "base/wide.hpp"
#include "platform/lookup.hpp"
#include "platform/socket.hpp"
#include "platform/tcp.hpp"

namespace tavro::platform {

namespace {

std::string errText(int err) { return SocketErrorText(err); }

class Sock {
 public:
  explicit Sock(SOCKET s) : s_(s) {}
  ~Sock() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
  }
  Sock(const Sock&) = delete;
  Sock& operator=(const Sock&) = delete;
  SOCKET get() const { return s_; }
  SOCKET release() { return std::exchange(s_, INVALID_SOCKET); }

 private:
  SOCKET s_;
};

// A write waits for writability alone; a connect has to watch the exception set too, or a refusal
// would go unseen until the deadline.
enum class For { Connect, Write };

// Waits until `s` is writable (or, for a connect, has failed), or the
// deadline or a stop request comes.
Result<void> waitFor(std::stop_token stop, SOCKET s, For what, Steady::time_point deadline) {
  for (;;) {
    if (stop.stop_requested()) return Fail(ErrCancelled);
    const auto left = deadline - Steady::now();
    if (left <= Steady::duration::zero()) return Fail(ErrTimedOut);
    const auto slice =
        std::chrono::ceil<std::chrono::microseconds>(std::min<Steady::duration>(left, kStopSlice));
    // select overwrites the sets with its result, so they are filled afresh on each pass.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    if (what == For::Connect) FD_SET(s, &failed);
    // Whole seconds and the remaining microseconds: a slice of 1,250,000 becomes {1, 250000}, one
    // of 50,000 becomes {0, 50000}.
    timeval tv{static_cast<long>(slice.count() / 1000000), static_cast<long>(slice.count() % 1000000)};
    // Winsock ignores the first argument. A result of 0 means only that this slice ran out, so the
    // loop checks the stop request and the deadline again.
    const int n = ::select(0, nullptr, &writable, what == For::Connect ? &failed : nullptr, &tv);
    if (n > 0) return {};
    if (n < 0) return Fail(errText(::WSAGetLastError()));
  }
}

Result<SOCKET> connectOne(std::stop_token stop, const addrinfo& a, Steady::time_point deadline) {
  const SOCKET s = ::WSASocketW(a.ai_family, a.ai_socktype, a.ai_protocol, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Fail(errText(::WSAGetLastError()));
  Sock owned(s);
  u_long on = 1;
  if (::ioctlsocket(s, FIONBIO, &on) != 0) return Fail(errText(::WSAGetLastError()));
  if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
    // WSAEWOULDBLOCK is the normal answer of a non-blocking connect still under way; any other
    // error ends the attempt on this address.
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return Fail(errText(::WSAGetLastError()));
    TRY(waitFor(stop, s, For::Connect, deadline));
    // select tells only that the attempt has ended. SO_ERROR holds the outcome, 0 when connected.
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
      return Fail(errText(::WSAGetLastError()));
    if (err != 0) return Fail(errText(err));
  }
  return owned.release();
}

}  // namespace

Result<void> TCPSend(std::stop_token stop, const std::string& host, const std::string& port,
                     std::string_view bytes, SendLimits limits) {
  // Must come before Resolve, as Winsock's name lookup fails until WSAStartup has run. Calling it
  // for each send is fine, since the startup itself runs once per process.
  StartSockets();
  const std::string where = JoinHostPort(host, port);
  const auto dial_deadline = Steady::now() + limits.dial;
  auto dial = [&]() -> Result<SOCKET> {
    auto found = TRY(Resolve(stop, host, port, dial_deadline));
    return DialFirst(*found, [&](const addrinfo& a) { return connectOne(stop, a, dial_deadline); });
  };
  auto s = TRY_WRAP(dial(), "dial " + where);
  Sock conn(s);

  const auto write_deadline = Steady::now() + limits.write;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send takes its length as an int, so a larger size must not be passed straight in. With the
    // cap of 1 << 20, 2,500,000 bytes need at least three calls: 1,048,576, again 1,048,576, then
    // 402,848.
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 20));
    const int n = ::send(conn.get(), bytes.data() + sent, chunk, 0);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    // Read before another Winsock call can replace the thread's last error.
    const int err = ::WSAGetLastError();
    if (n < 0 && err == WSAEINTR) continue;
    if (n < 0 && err != WSAEWOULDBLOCK) return Fail(Wrap(Error(errText(err)), "write " + where));
    if (auto ready = waitFor(stop, conn.get(), For::Write, write_deadline); !ready)
      return Fail(Wrap(ready.error(), "write " + where));
  }
  return {};
}

}  // namespace tavro::platform
