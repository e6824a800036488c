// For tests: a network receipt printer stand-in, a TCP listener on
// 127.0.0.1 that keeps every connection's bytes as one job. Or, when told
// to stall, it accepts connections and never reads from them, so a
// sender's writes soon block.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.hpp"

namespace tavro::printer::testing {

class FakePrinter {
 public:
  enum class Mode { Read, Stall };

  explicit FakePrinter(Mode mode = Mode::Read) : mode_(mode) {
    auto listener = platform::ListenTCP("127.0.0.1", 0, "127.0.0.1:0", port_);
    if (!listener) {
      ADD_FAILURE() << "fake printer: " << listener.error().Text();
      return;
    }
    fd_ = *listener;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePrinter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (platform::Socket c : held_) platform::CloseSocket(c);
    if (fd_ != platform::kNoSocket) platform::CloseSocket(fd_);
  }
  FakePrinter(const FakePrinter&) = delete;
  FakePrinter& operator=(const FakePrinter&) = delete;

  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The jobs received completely (their connection closed), once there are
  // `n` of them or after a generous wait.
  std::vector<std::string> Jobs(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::minutes(2), [&] { return jobs_.size() >= n; });
    return jobs_;
  }

 private:
  void serve() {
    while (!stop_) {
      if (!Wait(fd_)) continue;
      int err = 0;
      const platform::Socket c = platform::AcceptConnection(fd_, err);
      if (c == platform::kNoSocket) continue;
      if (mode_ == Mode::Stall) {
        held_.push_back(c);
        continue;
      }
      // One connection at a time, read to its end: a second sender that
      // connects meanwhile waits in the backlog, so jobs never mix here.
      std::string job;
      char buf[4096];
      for (;;) {
        const long n = platform::RecvSome(c, buf, sizeof buf);
        if (n < 0 && platform::WouldBlock(platform::LastSocketError())) {
          Wait(c);
          continue;
        }
        if (n <= 0) break;
        job.append(buf, static_cast<std::size_t>(n));
      }
      platform::CloseSocket(c);
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
      cv_.notify_all();
    }
  }

  // Whether `s` has something to read within a short while.
  static bool Wait(platform::Socket s) {
    platform::PollFd p{s, platform::kReadable, 0};
    return platform::PollSockets(&p, 1, 20) > 0;
  }

  Mode mode_;
  platform::Socket fd_ = platform::kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<platform::Socket> held_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> jobs_;
};

}  // namespace tavro::printer::testing
