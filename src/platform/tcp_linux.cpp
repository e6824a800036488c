/*
 * Sends bytes over one TCP connection through a non-blocking socket, so that a slow connect or a
 * full send buffer cannot hold the thread indefinitely. The addresses found for the host are tried
 * by connectOne under one shared dial deadline; the write deadline starts only once a connection
 * stands. Both phases wait in waitFor, which sleeps in slices and looks for a stop request between
 * them.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/lookup.hpp"
#include "platform/tcp.hpp"

namespace tavro::platform {

namespace {

std::string errnoText(int err) { return std::error_code(err, std::system_category()).message(); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Waits until `fd` has `events` or the deadline or a stop request comes.
Result<void> waitFor(std::stop_token stop, int fd, short events, Steady::time_point deadline) {
  for (;;) {
    if (stop.stop_requested()) return Fail(ErrCancelled);
    const auto left = deadline - Steady::now();
    if (left <= Steady::duration::zero()) return Fail(ErrTimedOut);
    // Rounded up because poll counts whole milliseconds: with 0.4 ms left, cutting to 0 would make
    // poll return at once and the loop spin until the deadline.
    const auto slice =
        std::chrono::ceil<std::chrono::milliseconds>(std::min<Steady::duration>(left, kStopSlice));
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(slice.count()));
    // An error or hang-up also counts as ready, so the caller has to find out how it went:
    // connectOne through SO_ERROR, TCPSend through its next send.
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return Fail(errnoText(errno));
  }
}

Result<int> connectOne(std::stop_token stop, const addrinfo& a, Steady::time_point deadline) {
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) return Fail(errnoText(errno));
  Fd owned(fd);
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return Fail(errnoText(errno));
    TRY(waitFor(stop, fd, POLLOUT, deadline));
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Fail(errnoText(errno));
    if (err != 0) return Fail(errnoText(err));
  }
  // From here the caller owns the descriptor; on every earlier return `owned` closes it.
  return owned.release();
}

}  // namespace

Result<void> TCPSend(std::stop_token stop, const std::string& host, const std::string& port,
                     std::string_view bytes, SendLimits limits) {
  const std::string where = JoinHostPort(host, port);
  const auto dial_deadline = Steady::now() + limits.dial;
  auto dial = [&]() -> Result<int> {
    auto found = TRY(Resolve(stop, host, port, dial_deadline));
    return DialFirst(*found, [&](const addrinfo& a) { return connectOne(stop, a, dial_deadline); });
  };
  auto fd = TRY_WRAP(dial(), "dial " + where);
  Fd conn(fd);

  const auto write_deadline = Steady::now() + limits.write;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it SIGPIPE would by
    // default end the whole process.
    const ssize_t n = ::send(conn.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return Fail(Wrap(Error(errnoText(errno)), "write " + where));
    if (auto ready = waitFor(stop, conn.get(), POLLOUT, write_deadline); !ready)
      return Fail(Wrap(ready.error(), "write " + where));
  }
  return {};
}

}  // namespace tavro::platform
