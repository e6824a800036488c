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
//
// Then the shop is set up with a catalogue of 2,000 products, and two more
// figures are taken on kept-alive connections, as browsers make them:
// - bursts: six bursts of 48 clients each reading the product list five
//   times; after each, once the server has been quiet for a few seconds,
//   its resident memory (it should settle rather than climb burst after
//   burst: memory the allocator kept is given back once the server is
//   quiet, and what a leak took could not be);
// - load: 8, 32, 64 and 128 clients at once, each reading a one-match
//   search 50 times: requests a second, latency p50 and p99, and how many
//   were not answered 200 (must be 0 at every level).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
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

// A kept-alive connection that reads whole replies, chunked or not.
class Kept {
 public:
  explicit Kept(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Kept() {
    if (fd_ >= 0) ::close(fd_);
  }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;

  // The status of the reply to a GET of `target`, 0 when none came.
  int Get(const std::string& target, const std::string& cookie) {
    const std::string req =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n";
    if (fd_ < 0 || ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
      return 0;
    std::size_t head_end;
    while ((head_end = in_.find("\r\n\r\n")) == std::string::npos)
      if (!More()) return 0;
    const std::string head = in_.substr(0, head_end + 4);
    in_.erase(0, head_end + 4);
    const int status = std::atoi(head.c_str() + 9);
    if (head.find("Transfer-Encoding: chunked") != std::string::npos) {
      for (;;) {
        std::size_t eol;
        while ((eol = in_.find("\r\n")) == std::string::npos)
          if (!More()) return 0;
        const std::size_t size = std::strtoul(in_.c_str(), nullptr, 16);
        while (in_.size() < eol + 2 + size + 2)
          if (!More()) return 0;
        in_.erase(0, eol + 2 + size + 2);
        if (size == 0) return status;
      }
    }
    const std::size_t at = head.find("Content-Length: ");
    const std::size_t length =
        at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 16, nullptr, 10);
    while (in_.size() < length)
      if (!More()) return 0;
    in_.erase(0, length);
    return status;
  }

 private:
  bool More() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  std::string in_;
};

struct Level {
  double per_s = 0, p50_ms = 0, p99_ms = 0;
  int failed = 0;
};

// `clients` threads, each on its own kept-alive connection, each reading
// `target` `each` times.
Level Load(int port, const std::string& cookie, const std::string& target, int clients, int each) {
  std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
  std::atomic<int> failed{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      Kept k(port);
      for (int i = 0; i < each; ++i) {
        const auto t0 = Clock::now();
        if (k.Get(target, cookie) != 200) ++failed;
        times[static_cast<std::size_t>(c)].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Level l;
  l.per_s = static_cast<double>(all.size()) / secs;
  l.p50_ms = all[all.size() / 2];
  l.p99_ms = all[all.size() * 99 / 100];
  l.failed = failed;
  return l;
}

// Sets up the shop with `products` products; the owner's cookie.
std::string SetUpShop(int port, int products) {
  const auto call = [&](const std::string& target, const std::string& body, const std::string& cookie) {
    RawConn c(port);
    c.Send("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    std::string got;
    c.ReadUntilClosed(120s, &got);
    return got;
  };
  const std::string setup =
      call("/api/setup", R"({"shop_name":"Shop","shop_phone":"","owner_name":"Ama","owner_pin":"1234"})", "");
  const std::size_t at = setup.find("tavro_session=");
  if (at == std::string::npos) return "";
  const std::string cookie = setup.substr(at, setup.find(';', at) - at);
  std::string csv = "product,unit,factor,price,opening_qty,opening_cost\\n";
  for (int i = 0; i < products; ++i) csv += "Item " + std::to_string(i) + ",piece,1,1.00,5,0.50\\n";
  call("/api/import/catalogue", "{\"csv\":\"" + csv + "\",\"dry_run\":false}", cookie);
  return cookie;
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

  const std::string cookie = SetUpShop(port, 2000);
  if (cookie.empty()) {
    std::fprintf(stderr, "could not set up the shop\n");
    return 1;
  }
  std::printf("RSS after bursts of 48 clients reading the product list (each read once quiet):");
  std::printf(" before %ld KiB;", ProcStatus(pid, "VmRSS"));
  for (int burst = 0; burst < 6; ++burst) {
    const Level l = Load(port, cookie, "/api/products", 48, 5);
    std::this_thread::sleep_for(4s);  // quiet
    std::printf(" %ld%s", ProcStatus(pid, "VmRSS"), l.failed ? " (failures)" : "");
  }
  std::printf(" KiB\n");
  for (const int clients : {8, 32, 64, 128}) {
    const Level l = Load(port, cookie, "/api/products?q=Item%201999", clients, 50);
    std::printf(
        "load %3d clients x 50 searches: %.0f requests/s, p50 %.2f ms, p99 %.2f ms, not answered 200: %d\n",
        clients, l.per_s, l.p50_ms, l.p99_ms, l.failed);
  }
  std::printf("threads after the load: %ld\n", ProcStatus(pid, "Threads"));
  server.Signal(SIGTERM);
  server.Wait(30s);
  std::filesystem::remove_all(dir);
  return 0;
}
