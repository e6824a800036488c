// What a large backup upload costs the real server in memory: the upload is
// streamed to the restore folder as it arrives, so the server's resident
// memory should barely move, against a body of a JSON route, which is held
// whole.
//
//   cd build/release && TAVRO_BIN=tavro bench/upload/upload_bench [UPLOAD_MIB [HELD_MIB]]
//
// A fresh shop is set up, then UPLOAD_MIB (default 512) MiB of noise are
// posted to POST /api/backup/restore/upload (saved whole, then refused as
// not a backup), and HELD_MIB (default 60) MiB to a JSON route. The
// server's resident memory is sampled every 10 ms during each.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "process.hpp"
#include "raw.hpp"

namespace {

using namespace std::chrono_literals;
using tavro::testing::ProcStatus;
using tavro::testing::RawConn;
using Clock = std::chrono::steady_clock;

struct Sent {
  std::string status;  // the reply's status line
  double seconds = 0;
  long rss_before_kib = 0, rss_peak_kib = 0;
};

// Posts `mib` MiB through `head` (which ends just before the blank line),
// sampling the server's memory as it goes.
Sent Post(int port, int pid, const std::string& head, int mib) {
  std::string block(1 << 20, '\0');
  unsigned seed = 7;
  for (char& c : block) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 16);
  }
  Sent s;
  s.rss_before_kib = ProcStatus(pid, "VmRSS");
  std::atomic<bool> done{false};
  std::atomic<long> peak{s.rss_before_kib};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), ProcStatus(pid, "VmRSS"));
      std::this_thread::sleep_for(10ms);
    }
  });
  const auto start = Clock::now();
  RawConn c(port);
  c.Send(head + "Content-Length: " + std::to_string(static_cast<long long>(mib) << 20) + "\r\n\r\n");
  for (int i = 0; i < mib && c.Send(block); ++i) {
  }
  const std::string reply = c.ReadReply(300s);
  s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  sampler.join();
  s.rss_peak_kib = std::max(peak.load(), ProcStatus(pid, "VmRSS"));
  s.status = reply.substr(0, reply.find('\r')) + " " + reply.substr(reply.find("\r\n\r\n") + 4, 80);
  while (!s.status.empty() && (s.status.back() == '\n' || s.status.back() == '\r')) s.status.pop_back();
  return s;
}

std::string Cookie(const std::string& reply) {
  const std::size_t at = reply.find("Set-Cookie: ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + 12;
  return reply.substr(from, reply.find(';', from) - from);
}

}  // namespace

int main(int argc, char** argv) {
  const int upload_mib = argc > 1 ? std::atoi(argv[1]) : 512;
  const int held_mib = argc > 2 ? std::atoi(argv[2]) : 60;
  const std::string dir = "/tmp/tavro-upload-bench-" + std::to_string(::getpid());
  tavro::testing::Process server({"serve", "--data-dir", dir, "--port", "0"});
  auto ready = server.WaitReady();
  if (!ready) {
    std::fprintf(stderr, "server did not start: %s\n", server.Stderr().c_str());
    return 1;
  }
  const int port = ready->port, pid = server.Pid();
  const std::string setup =
      R"({"shop_name":"Bench Shop","shop_phone":"","owner_name":"Ama","owner_pin":"1234"})";
  RawConn s(port);
  s.Send("POST /api/setup HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(setup.size()) + "\r\n\r\n" + setup);
  const std::string owner = Cookie(s.ReadReply(20s));
  if (owner.empty()) {
    std::fprintf(stderr, "setting up the shop failed\n");
    return 1;
  }
  std::this_thread::sleep_for(1s);

  const Sent streamed = Post(port, pid,
                             "POST /api/backup/restore/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "X-Tavro-Upload: 1\r\nCookie: " +
                                 owner + "\r\n",
                             upload_mib);
  const Sent held = Post(port, pid,
                         "POST /api/backup/restore/local HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Type: application/json\r\nCookie: " +
                             owner + "\r\n",
                         held_mib);

  const double streamed_growth = static_cast<double>(streamed.rss_peak_kib - streamed.rss_before_kib) / 1024;
  const double held_growth = static_cast<double>(held.rss_peak_kib - held.rss_before_kib) / 1024;
  std::printf(
      "streamed upload: %d MiB in %.1f s (%.0f MiB/s), RSS %ld -> peak %ld KiB (+%.1f MiB, %.3f of the "
      "upload)\n",
      upload_mib, streamed.seconds, upload_mib / streamed.seconds, streamed.rss_before_kib,
      streamed.rss_peak_kib, streamed_growth, streamed_growth / upload_mib);
  std::printf("  answer: %s\n", streamed.status.c_str());
  std::printf(
      "body held in memory: %d MiB in %.1f s, RSS %ld -> peak %ld KiB (+%.1f MiB, %.3f of the body)\n",
      held_mib, held.seconds, held.rss_before_kib, held.rss_peak_kib, held_growth, held_growth / held_mib);
  std::printf("  answer: %s\n", held.status.c_str());
  server.Signal(SIGTERM);
  server.Wait(30s);
  std::filesystem::remove_all(dir);
  return 0;
}
