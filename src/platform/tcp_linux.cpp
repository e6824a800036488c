#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/tcp.hpp"

namespace tavro::platform {

namespace {

using Steady = std::chrono::steady_clock;
// How often a wait looks at the stop token.
constexpr auto kSlice = std::chrono::milliseconds(50);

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
    const auto slice = std::chrono::ceil<std::chrono::milliseconds>(std::min<Steady::duration>(left, kSlice));
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(slice.count()));
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return Fail(errnoText(errno));
  }
}

// One name look-up, on a task of its own so that a slow resolver cannot
// hold the caller past its deadline; the task finishes on its own and the
// shared state frees the answer.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  addrinfo* res = nullptr;
  ~Lookup() {
    if (res) ::freeaddrinfo(res);
  }
};

Result<std::shared_ptr<Lookup>> resolve(std::stop_token stop, const std::string& host,
                                        const std::string& port, Steady::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  auto numeric = std::make_shared<Lookup>();
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  numeric->rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &numeric->res);
  if (numeric->rc == 0) return numeric;

  auto st = std::make_shared<Lookup>();
  hints.ai_flags = AI_NUMERICSERV;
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
    st->cv.wait_for(lock, std::min<Steady::duration>(deadline - Steady::now(), kSlice));
  }
  if (st->rc != 0) return Fail(std::string("lookup ") + host + ": " + ::gai_strerror(st->rc));
  return st;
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
  return owned.release();
}

// "host:port", with an IPv6 host in brackets.
std::string joinHostPort(const std::string& host, const std::string& port) {
  return host.find(':') == std::string::npos ? host + ":" + port : "[" + host + "]:" + port;
}

}  // namespace

Result<void> TCPSend(std::stop_token stop, const std::string& host, const std::string& port,
                     std::string_view bytes, SendLimits limits) {
  const std::string where = joinHostPort(host, port);
  const auto dial_deadline = Steady::now() + limits.dial;
  auto dial = [&]() -> Result<int> {
    auto found = TRY(resolve(stop, host, port, dial_deadline));
    Error last("no address");
    for (const addrinfo* a = found->res; a; a = a->ai_next) {
      auto fd = connectOne(stop, *a, dial_deadline);
      if (fd) return *fd;
      last = fd.error();
      // Out of time or stopped: the next address would fail the same way.
      if (last.Is(ErrTimedOut) || last.Is(ErrCancelled)) break;
    }
    return Fail(last);
  };
  auto fd = dial();
  if (!fd) return Fail(Wrap(fd.error(), "dial " + where));
  Fd conn(*fd);

  const auto write_deadline = Steady::now() + limits.write;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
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
