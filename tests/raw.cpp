/*
 * Talks to a loopback port over a plain TCP socket, so a test controls the exact bytes sent and
 * sees when the connection closes. Bytes received past the end of one reply wait in pending_,
 * which every read looks at before the socket. A connection that could not be made holds -1 as its
 * descriptor. Two helpers read a process's figures from /proc and raise the limit on open files.
 */
#include "raw.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <utility>

namespace tavro::testing {

RawConn::RawConn(int port, const Options& options) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) return;
  bool made = true;
  // Set before connect, because the receive window is settled during the handshake.
  if (options.receive_bytes > 0)
    made =
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options.receive_bytes, sizeof options.receive_bytes) == 0;
  // Only the address is chosen; the port stays 0, so the kernel picks one.
  if (made && !options.source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    made = ::inet_pton(AF_INET, options.source.c_str(), &from.sin_addr) == 1 &&
           ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
  }
  if (!made) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConn::~RawConn() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so only one of the two closes the socket.
RawConn::RawConn(RawConn&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}

bool RawConn::Send(std::string_view s) {
  while (!s.empty()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error, where SIGPIPE would end the test program.
    const ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {
// Waits for bytes until `end`; the count read (0 at close, -1 on time-out).
long RecvUntil(int fd, std::chrono::steady_clock::time_point end, std::string& into) {
  // Rounded up, so 0.4 ms left still waits 1 ms and doesn't count as a time-out.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  if (left.count() <= 0) return -1;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
  char buf[16384];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  // A reset connection counts as closed, just like an orderly end.
  if (n <= 0) return 0;
  into.append(buf, static_cast<std::size_t>(n));
  return n;
}
}  // namespace

bool RawConn::WaitReadable(std::chrono::milliseconds limit) const {
  // poll knows only the socket, not bytes already taken from it.
  if (!pending_.empty()) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

bool RawConn::ReadUntilClosed(std::chrono::milliseconds limit, std::string* got) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string all = std::exchange(pending_, {});
  long n;
  while ((n = RecvUntil(fd_, end, all)) > 0) {
  }
  // What arrived is handed over even on a time-out; the result tells the two apart.
  if (got) got->append(all);
  return n == 0;
}

std::string RawConn::ReadReply(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::size_t head = pending_.find("\r\n\r\n");
    if (head != std::string::npos) {
      std::size_t length = 0;
      const std::size_t at = pending_.find("Content-Length: ");
      // 16 is the length of "Content-Length: ". A match past the blank line belongs to a body and
      // is ignored; without the header the length is 0.
      if (at != std::string::npos && at < head) length = std::stoul(pending_.substr(at + 16));
      // With the blank line at 100 and a length of 20, the reply is 124 bytes; anything beyond
      // stays for the next call.
      if (pending_.size() >= head + 4 + length) {
        std::string reply = pending_.substr(0, head + 4 + length);
        pending_.erase(0, reply.size());
        return reply;
      }
    }
    if (RecvUntil(fd_, end, pending_) <= 0) return "";
  }
}

long ProcStatus(int pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon must follow at once, so a key never matches a longer name. stol skips the blanks
    // and stops at a unit.
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':')
      return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Raises the soft limit no further than the hard one and returns the limit now in force, which can
// be below `want`.
long RaiseOpenFiles(long want) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return -1;
  if (lim.rlim_cur < static_cast<rlim_t>(want)) {
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(want)
                                                 : std::min(lim.rlim_max, static_cast<rlim_t>(want));
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ::getrlimit(RLIMIT_NOFILE, &lim);
  }
  return static_cast<long>(lim.rlim_cur);
}

}  // namespace tavro::testing
