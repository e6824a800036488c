// The real server under many silent and slow connections: how long a
// normal request waits, what the load costs in threads and memory, whether
// both return to their idle level afterwards, and what a packed body costs.
//
//   cd build/release && TAVRO_BIN=tavro bench/transport/transport_bench [IDLE [SLOW [REQUESTS [PACKED_MIB]]]]
//
// IDLE (default 5000) connections send one request each and then stay
// silent, kept alive; SLOW (default 1000) connections send part of a head
// and stall. While both are open, REQUESTS (default 50) requests on new
// connections are timed, each waiting at most 10 s. Then everything is
// closed, and the figures are read again once the server's workers have
// had time to end. Last, a gzip body of about 2 MB that would unpack to
// PACKED_MIB (default 2048) MiB of zeros is sent with Content-Encoding:
// gzip, and the server's memory read before and after.
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "raw.hpp"

namespace {

using namespace std::chrono_literals;
using tavro::testing::ProcStatus;
using tavro::testing::RawConn;
using Clock = std::chrono::steady_clock;

const std::string kGet = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct Latency {
  double p50_ms = 0, max_ms = 0;
  int unanswered = 0;
};

Latency Time(int port, int n) {
  std::vector<double> ms;
  Latency l;
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    RawConn c(port);
    c.Send(kGet);
    const std::string reply = c.ReadReply(10s);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (reply.rfind("HTTP/1.1 200", 0) != 0) ++l.unanswered;
    ms.push_back(took);
  }
  std::sort(ms.begin(), ms.end());
  l.p50_ms = ms[ms.size() / 2];
  l.max_ms = ms.back();
  return l;
}

struct Cost {
  long rss_kib, threads;
};

Cost Measure(int pid) { return {ProcStatus(pid, "VmRSS"), ProcStatus(pid, "Threads")}; }

// Deflate of `mib` MiB of zeros, as a gzip stream.
std::string Packed(int mib) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buf[65536];
  for (int i = 0; i < mib; ++i) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, i + 1 == mib ? Z_FINISH : Z_NO_FLUSH);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_n = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int slow_n = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int requests = argc > 3 ? std::atoi(argv[3]) : 50;
  const int packed_mib = argc > 4 ? std::atoi(argv[4]) : 2048;
  const long files = tavro::testing::RaiseOpenFiles(idle_n + slow_n + 1024);
  if (files < idle_n + slow_n + 256) {
    std::fprintf(stderr, "open-file limit %ld is too low for %d connections\n", files, idle_n + slow_n);
    return 1;
  }
  const std::string dir = "/tmp/tavro-transport-bench-" + std::to_string(::getpid());
  tavro::testing::Process server({"serve", "--data-dir", dir, "--port", "0"});
  auto ready = server.WaitReady();
  if (!ready) {
    std::fprintf(stderr, "server did not start: %s\n", server.Stderr().c_str());
    return 1;
  }
  const int port = ready->port, pid = server.Pid();

  Time(port, 20);                   // warm up
  std::this_thread::sleep_for(6s);  // let warm-up workers end
  const Cost idle_cost = Measure(pid);
  const Latency quiet = Time(port, requests);

  // The load.
  const auto load_start = Clock::now();
  std::vector<RawConn> idle, slow;
  idle.reserve(static_cast<std::size_t>(idle_n));
  slow.reserve(static_cast<std::size_t>(slow_n));
  for (int i = 0; i < idle_n; ++i) {
    idle.emplace_back(port).Send(kGet);
  }
  int kept = 0;
  const auto replies_by = Clock::now() + 30s;
  for (RawConn& c : idle) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(replies_by - Clock::now());
    if (left > 0ms && c.ReadReply(left).rfind("HTTP/1.1 200", 0) == 0) ++kept;
  }
  for (int i = 0; i < slow_n; ++i) slow.emplace_back(port).Send("GET /api/health HTTP/1.1\r\nHo");
  const double load_s = std::chrono::duration<double>(Clock::now() - load_start).count();
  const Latency loaded = Time(port, requests);
  const Cost loaded_cost = Measure(pid);

  idle.clear();
  slow.clear();
  std::this_thread::sleep_for(8s);
  const Cost after_cost = Measure(pid);

  // A packed body.
  const std::string bomb = Packed(packed_mib);
  const long rss_before_bomb = ProcStatus(pid, "VmRSS");
  const auto bomb_start = Clock::now();
  RawConn b(port);
  b.Send(
      "POST /api/setup HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Encoding: gzip\r\nContent-Length: " +
      std::to_string(bomb.size()) + "\r\n\r\n");
  b.Send(bomb);
  std::string answer;
  b.ReadUntilClosed(60s, &answer);
  const double bomb_ms = std::chrono::duration<double, std::milli>(Clock::now() - bomb_start).count();
  const long rss_after_bomb = ProcStatus(pid, "VmRSS");

  std::printf(
      "connections: %d idle keep-alive (%d answered before going silent), %d slow-header; opened in %.1f s\n",
      idle_n, kept, slow_n, load_s);
  std::printf("request latency, quiet server:  p50 %.2f ms, max %.2f ms, unanswered %d of %d\n", quiet.p50_ms,
              quiet.max_ms, quiet.unanswered, requests);
  std::printf(
      "request latency, under load:    p50 %.2f ms, max %.2f ms, unanswered %d of %d (ratio p50 %.2f)\n",
      loaded.p50_ms, loaded.max_ms, loaded.unanswered, requests, loaded.p50_ms / quiet.p50_ms);
  std::printf("threads: idle %ld, under load %ld, after load %ld\n", idle_cost.threads, loaded_cost.threads,
              after_cost.threads);
  std::printf("RSS: idle %ld KiB, under load %ld KiB, after load %ld KiB (after/idle %.2f)\n",
              idle_cost.rss_kib, loaded_cost.rss_kib, after_cost.rss_kib,
              static_cast<double>(after_cost.rss_kib) / static_cast<double>(idle_cost.rss_kib));
  std::printf("gzip body of %.1f MB (%d MiB unpacked): \"%s\" after %.0f ms; RSS %ld -> %ld KiB\n",
              static_cast<double>(bomb.size()) / 1e6, packed_mib, answer.substr(0, answer.find('\r')).c_str(),
              bomb_ms, rss_before_bomb, rss_after_bomb);
  server.Signal(SIGTERM);
  server.Wait(30s);
  std::filesystem::remove_all(dir);
  return 0;
}
