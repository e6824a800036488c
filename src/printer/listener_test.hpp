// For tests: a network receipt printer stand-in, a TCP listener on
// 127.0.0.1 that keeps every connection's bytes as one job. Or, when told
// to stall, it accepts connections and never reads from them (with a small
// receive buffer, so a sender's writes soon block).
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavro::printer::testing {

class FakePrinter {
 public:
  enum class Mode { Read, Stall };

  explicit FakePrinter(Mode mode = Mode::Read) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mode_ == Mode::Stall) {
      int small = 4096;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "fake printer: cannot listen";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePrinter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  FakePrinter(const FakePrinter&) = delete;
  FakePrinter& operator=(const FakePrinter&) = delete;

  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The jobs received completely (their connection closed), once there are
  // `n` of them or after a generous wait.
  std::vector<std::string> Jobs(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return jobs_.size() >= n; });
    return jobs_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (mode_ == Mode::Stall) {
        held_.push_back(c);
        continue;
      }
      // One connection at a time, read to its end: a second sender that
      // connects meanwhile waits in the backlog, so jobs never mix here.
      std::string job;
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        job.append(buf, static_cast<std::size_t>(n));
      }
      ::close(c);
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
      cv_.notify_all();
    }
  }

  Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> held_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> jobs_;
};

}  // namespace tavro::printer::testing
