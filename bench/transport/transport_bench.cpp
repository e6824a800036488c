// The real server under load, side by side with a reference build of it
// (an earlier commit, say) when TAVRO_REF_BIN names one: every figure is
// taken for both in the same run, alternating between them, and printed
// with the ratio of this build to the reference.
//
//   cd build/release && TAVRO_BIN=tavro TAVRO_REF_BIN=/path/to/old/tavro
//     bench/transport/transport_bench [IDLE [SLOW [REQUESTS [PACKED_MIB [ROUNDS]]]]]
//
// (on one line; without TAVRO_REF_BIN only this build is measured)
//
// - idle: resident memory (in all, and its anonymous part) and threads of a
//   server that has answered a few requests and then been quiet;
// - silent and slow connections: IDLE (default 5000) connections send one
//   request each and then stay silent, kept alive; SLOW (default 1000) send
//   part of a head and stall. While both are open, REQUESTS (default 50)
//   requests on new connections are timed, each waiting at most 10 s; then
//   the memory and threads under that load, and again once it is gone;
// - a gzip body of about 2 MB that would unpack to PACKED_MIB (default
//   2048) MiB of zeros, sent with Content-Encoding: gzip (refused unread);
// - bodies: 8 MiB read whole for a JSON route, and 8 MiB streamed to the
//   backup upload, by length and chunked;
// - bursts (the shop then has a catalogue of 2,000 products): six bursts
//   of 48 clients each reading the product list five times on kept-alive
//   connections; after each, once it has stopped falling, the resident
//   memory (it should settle rather than climb burst after burst);
// - load: 8, 32, 64 and 128 clients at once on kept-alive connections, each
//   reading a one-match search: requests a second, latency p50 and p99
//   (the median of ROUNDS, default 3, rounds), the slowest request of all
//   rounds (a starved connection shows there), the peak memory and threads
//   during it, and how many were not answered 200 (must be 0 at every
//   level; 5xx counted apart).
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
#include <memory>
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

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One server under measure.
struct Subject {
  std::string name, dir;
  std::unique_ptr<tavro::testing::Process> process;
  int port = 0, pid = 0;
  std::string cookie;
};

struct Latency {
  double p50_ms = 0, max_ms = 0;
  int unanswered = 0;
};

// `n` health requests, each on a new connection.
Latency Time(int port, int n) {
  std::vector<double> ms;
  Latency l;
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    RawConn c(port);
    c.Send(kGet);
    const std::string reply = c.ReadReply(10s);
    if (reply.rfind("HTTP/1.1 200", 0) != 0) ++l.unanswered;
    ms.push_back(Ms(Clock::now() - start));
  }
  std::sort(ms.begin(), ms.end());
  l.p50_ms = ms[ms.size() / 2];
  l.max_ms = ms.back();
  return l;
}

// The resident memory in all, and its anonymous part: the heap and the
// stacks, without the program's and its libraries' pages (the desktop
// libraries a build links weigh there, not the transport).
struct Cost {
  long rss_kib = 0, threads = 0, anon_kib = 0;
};

Cost Measure(int pid) {
  return {ProcStatus(pid, "VmRSS"), ProcStatus(pid, "Threads"), ProcStatus(pid, "RssAnon")};
}

// Samples a process's memory and threads until it goes, keeping the peaks.
class Peaks {
 public:
  explicit Peaks(int pid)
      : thread_([this, pid] {
          while (!done_) {
            const Cost c = Measure(pid);
            rss_ = std::max(rss_.load(), c.rss_kib);
            threads_ = std::max(threads_.load(), c.threads);
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  Cost Stop() {
    done_ = true;
    thread_.join();
    return {rss_, threads_};
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<long> rss_{0}, threads_{0};
  std::thread thread_;
};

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

// A kept-alive connection that reads whole replies, chunked or not, and
// connects again after a reply that closed it.
class Kept {
 public:
  explicit Kept(int port) : port_(port) { Connect(); }
  ~Kept() {
    if (fd_ >= 0) ::close(fd_);
  }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;

  // The status of the reply to a GET of `target`, 0 when none came. A
  // connection that failed is dropped, so a reply that comes late is never
  // taken for the next request's.
  int Get(const std::string& target, const std::string& cookie) {
    const int status = Exchange(target, cookie);
    if (status == 0) Drop();
    return status;
  }

 private:
  int Exchange(const std::string& target, const std::string& cookie) {
    if (fd_ < 0) Connect();
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                            (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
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
        if (size == 0) break;
      }
    } else {
      const std::size_t at = head.find("Content-Length: ");
      const std::size_t length =
          at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 16, nullptr, 10);
      while (in_.size() < length)
        if (!More()) return 0;
      in_.erase(0, length);
    }
    if (head.find("Connection: close") != std::string::npos) Drop();
    return status;
  }
  void Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    in_.clear();
  }
  void Connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  bool More() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int port_;
  int fd_ = -1;
  std::string in_;
};

struct Level {
  double per_s = 0, p50_ms = 0, p99_ms = 0, max_ms = 0;
  int failed = 0, server_errors = 0;
  Cost peak;
};

// `clients` threads, each on its own kept-alive connection, each reading
// `target` `each` times.
Level Load(const Subject& s, const std::string& target, int clients, int each) {
  std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
  std::atomic<int> failed{0}, server_errors{0};
  Peaks peaks(s.pid);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      Kept k(s.port);
      for (int i = 0; i < each; ++i) {
        const auto t0 = Clock::now();
        const int status = k.Get(target, s.cookie);
        if (status != 200) ++failed;
        if (status >= 500) ++server_errors;
        times[static_cast<std::size_t>(c)].push_back(Ms(Clock::now() - t0));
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
  l.max_ms = all.back();
  l.failed = failed;
  l.server_errors = server_errors;
  l.peak = peaks.Stop();
  return l;
}

// The resident memory of a server gone quiet, once it has stopped falling
// for a while (giving a burst's memory back takes seconds on a busy
// machine), or after 30 s.
long Settled(int pid) {
  long low = ProcStatus(pid, "VmRSS");
  auto fell = Clock::now();
  for (const auto end = Clock::now() + 30s; Clock::now() < end && Clock::now() - fell < 3s;) {
    std::this_thread::sleep_for(250ms);
    if (const long now = ProcStatus(pid, "VmRSS"); now < low) {
      low = now;
      fell = Clock::now();
    }
  }
  return low;
}

struct Silent {
  int kept = 0;
  double open_s = 0;
  Latency loaded;
  Cost under, after;
};

// `idle_n` kept-alive connections that go silent after one request and
// `slow_n` that stall inside their head, with `requests` timed meanwhile.
Silent SilentAndSlow(const Subject& s, int idle_n, int slow_n, int requests) {
  Silent out;
  const auto start = Clock::now();
  std::vector<RawConn> idle, slow;
  idle.reserve(static_cast<std::size_t>(idle_n));
  slow.reserve(static_cast<std::size_t>(slow_n));
  for (int i = 0; i < idle_n; ++i) idle.emplace_back(s.port).Send(kGet);
  const auto replies_by = Clock::now() + 30s;
  for (RawConn& c : idle) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(replies_by - Clock::now());
    if (left > 0ms && c.ReadReply(left).rfind("HTTP/1.1 200", 0) == 0) ++out.kept;
  }
  for (int i = 0; i < slow_n; ++i) slow.emplace_back(s.port).Send("GET /api/health HTTP/1.1\r\nHo");
  out.open_s = std::chrono::duration<double>(Clock::now() - start).count();
  out.loaded = Time(s.port, requests);
  out.under = Measure(s.pid);
  idle.clear();
  slow.clear();
  return out;
}

// Sends `head` (which ends just before the blank line) and `mib` MiB of
// noise as its body, by length or chunked; the milliseconds until the
// reply, and its status line.
std::pair<double, std::string> PostBody(int port, const std::string& head, int mib, bool chunked) {
  std::string block(1 << 20, '\0');
  unsigned seed = 7;
  for (char& c : block) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 16);
  }
  const auto start = Clock::now();
  RawConn c(port);
  if (chunked) {
    c.Send(head + "Transfer-Encoding: chunked\r\n\r\n");
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", block.size());
    for (int i = 0; i < mib && c.Send(size + block + "\r\n"); ++i) {
    }
    c.Send("0\r\n\r\n");
  } else {
    c.Send(head + "Content-Length: " + std::to_string(static_cast<long long>(mib) << 20) + "\r\n\r\n");
    for (int i = 0; i < mib && c.Send(block); ++i) {
    }
  }
  const std::string reply = c.ReadReply(300s);
  return {Ms(Clock::now() - start), reply.substr(0, reply.find('\r'))};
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

template <class T>
T Median(std::vector<T> v, auto key) {
  std::sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
  return v[v.size() / 2];
}

// The subjects in turn, the first one first in even rounds and last in
// odd ones, so that neither always meets a machine the other warmed.
template <class Fn>
void EachInTurn(std::vector<Subject>& subjects, int round, Fn fn) {
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    const std::size_t at = round % 2 == 0 ? i : subjects.size() - 1 - i;
    fn(subjects[at], at);
  }
}

// One figure for every subject, with this build's ratio to the reference.
void Row(const char* what, const std::vector<double>& v, const char* unit) {
  std::printf("%-44s", what);
  for (const double x : v) std::printf(" %12.2f", x);
  if (v.size() == 2 && v[1] != 0) std::printf(" %8.2f", v[0] / v[1]);
  std::printf("  %s\n", unit);
}

}  // namespace

int main(int argc, char** argv) {
  // A run takes many minutes on a busy machine: each line goes out as it
  // is made, so a run cut short still shows what it measured.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int idle_n = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int slow_n = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int requests = argc > 3 ? std::atoi(argv[3]) : 50;
  const int packed_mib = argc > 4 ? std::atoi(argv[4]) : 2048;
  const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  const long files = tavro::testing::RaiseOpenFiles(idle_n + slow_n + 1024);
  if (files < idle_n + slow_n + 256) {
    std::fprintf(stderr, "open-file limit %ld is too low for %d connections\n", files, idle_n + slow_n);
    return 1;
  }

  std::vector<Subject> subjects;
  const auto start = [&](const std::string& name, const std::string& bin) {
    Subject s;
    s.name = name;
    s.dir = "/tmp/tavro-transport-bench-" + std::to_string(::getpid()) + "-" + name;
    const std::vector<std::string> args = {"serve", "--data-dir", s.dir, "--port", "0"};
    s.process = bin.empty() ? std::make_unique<tavro::testing::Process>(args)
                            : std::make_unique<tavro::testing::Process>(tavro::testing::Program{bin}, args);
    auto ready = s.process->WaitReady();
    if (!ready) {
      std::fprintf(stderr, "%s did not start: %s\n", name.c_str(), s.process->Stderr().c_str());
      return false;
    }
    s.port = ready->port;
    s.pid = s.process->Pid();
    subjects.push_back(std::move(s));
    return true;
  };
  if (!start("this", "")) return 1;
  const char* ref = std::getenv("TAVRO_REF_BIN");
  if (ref && *ref && !start("reference", ref)) return 1;
  const std::size_t n = subjects.size();
  // fn(i) for every subject i.
  const auto each = [&](auto fn) {
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(fn(i));
    return v;
  };
  const auto rss = [&](std::size_t i) { return ProcStatus(subjects[i].pid, "VmRSS") / 1024.0; };

  std::printf("%-44s", "figure");
  for (const auto& s : subjects) std::printf(" %12s", s.name.c_str());
  if (n == 2) std::printf(" %8s", "ratio");
  std::printf("\n");

  for (auto& s : subjects) Time(s.port, 20);  // warm up
  std::this_thread::sleep_for(6s);            // let threads made for it end, where they do
  std::vector<Cost> idle(n);
  std::vector<Latency> quiet(n);
  EachInTurn(subjects, 0, [&](Subject& s, std::size_t i) {
    idle[i] = Measure(s.pid);
    quiet[i] = Time(s.port, requests);
  });
  Row("idle: RSS", each([&](std::size_t i) { return idle[i].rss_kib / 1024.0; }), "MiB");
  Row("idle: RSS, anonymous", each([&](std::size_t i) { return idle[i].anon_kib / 1024.0; }), "MiB");
  Row("idle: threads", each([&](std::size_t i) { return double(idle[i].threads); }), "");
  Row("quiet: request on a new connection, p50", each([&](std::size_t i) { return quiet[i].p50_ms; }), "ms");

  // What a request costs the transport itself: the health answer is fixed,
  // so nearly all of its time is reading, handing over and writing.
  std::printf("-- the health answer on kept-alive connections (median of %d)\n", rounds);
  for (const int clients : {1, 8}) {
    std::vector<std::vector<Level>> levels(n);
    for (int r = 0; r < rounds; ++r)
      EachInTurn(subjects, r, [&](Subject& s, std::size_t i) {
        levels[i].push_back(Load(s, "/api/health", clients, 4000 / clients));
      });
    const auto mid = [&](std::size_t i) { return Median(levels[i], [](const Level& l) { return l.per_s; }); };
    const std::string what = std::to_string(clients) + (clients == 1 ? " client" : " clients");
    Row((what + ": requests/s").c_str(), each([&](std::size_t i) { return mid(i).per_s; }), "");
    Row((what + ": p50").c_str(), each([&](std::size_t i) { return mid(i).p50_ms * 1000; }), "us");
    Row((what + ": p99").c_str(), each([&](std::size_t i) { return mid(i).p99_ms * 1000; }), "us");
  }

  std::vector<Silent> silent(n);
  EachInTurn(subjects, 1, [&](Subject& s, std::size_t i) {
    silent[i] = SilentAndSlow(s, idle_n, slow_n, requests);
    std::this_thread::sleep_for(8s);
    silent[i].after = Measure(s.pid);
  });
  const auto sv = [&](auto fn) { return each([&](std::size_t i) { return fn(silent[i]); }); };
  std::printf("-- %d silent kept-alive and %d slow-header connections, %d requests on new ones meanwhile\n",
              idle_n, slow_n, requests);
  Row("connections answered before going silent", sv([](const Silent& x) { return double(x.kept); }), "");
  Row("opened in", sv([](const Silent& x) { return x.open_s; }), "s");
  Row("request meanwhile, p50", sv([](const Silent& x) { return x.loaded.p50_ms; }), "ms");
  Row("request meanwhile, max", sv([](const Silent& x) { return x.loaded.max_ms; }), "ms");
  Row("requests meanwhile unanswered", sv([](const Silent& x) { return double(x.loaded.unanswered); }), "");
  Row("RSS under it", sv([](const Silent& x) { return x.under.rss_kib / 1024.0; }), "MiB");
  Row("RSS under it, anonymous", sv([](const Silent& x) { return x.under.anon_kib / 1024.0; }), "MiB");
  Row("threads under it", sv([](const Silent& x) { return double(x.under.threads); }), "");
  Row("RSS once closed", sv([](const Silent& x) { return x.after.rss_kib / 1024.0; }), "MiB");
  Row("threads once closed", sv([](const Silent& x) { return double(x.after.threads); }), "");

  const std::string bomb = Packed(packed_mib);
  std::printf("-- a gzip body of %.1f MB (%d MiB unpacked)\n", static_cast<double>(bomb.size()) / 1e6,
              packed_mib);
  for (auto& s : subjects) {
    const long before = ProcStatus(s.pid, "VmRSS");
    const auto t0 = Clock::now();
    RawConn b(s.port);
    b.Send(
        "POST /api/setup HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Encoding: gzip\r\nContent-Length: " +
        std::to_string(bomb.size()) + "\r\n\r\n");
    b.Send(bomb);
    std::string answer;
    b.ReadUntilClosed(60s, &answer);
    std::printf("%-10s \"%s\" after %.0f ms; RSS %ld -> %ld KiB\n", s.name.c_str(),
                answer.substr(0, answer.find('\r')).c_str(), Ms(Clock::now() - t0), before,
                ProcStatus(s.pid, "VmRSS"));
  }

  for (auto& s : subjects) {
    s.cookie = SetUpShop(s.port, 2000);
    if (s.cookie.empty()) {
      std::fprintf(stderr, "could not set up the shop of %s\n", s.name.c_str());
      return 1;
    }
  }

  // Bodies: the best of the rounds.
  std::printf("-- 8 MiB bodies (best of %d)\n", rounds);
  struct Body {
    const char* what;
    std::string head;
    bool chunked;
  };
  const auto upload = [](const Subject& s) {
    return "POST /api/backup/restore/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tavro-Upload: 1\r\nCookie: " +
           s.cookie + "\r\n";
  };
  const auto whole = [](const Subject& s) {
    return "POST /api/backup/restore/local HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Cookie: " +
           s.cookie + "\r\n";
  };
  for (const int kind : {0, 1, 2}) {
    const char* what[] = {"read whole (JSON route), by length", "streamed (backup upload), by length",
                          "streamed (backup upload), chunked"};
    std::vector<double> best(n, 1e300);
    std::vector<std::string> status(n);
    for (int r = 0; r < rounds; ++r)
      EachInTurn(subjects, r, [&](Subject& s, std::size_t i) {
        auto [ms, line] = PostBody(s.port, kind == 0 ? whole(s) : upload(s), 8, kind == 2);
        best[i] = std::min(best[i], ms);
        status[i] = line;
      });
    Row(what[kind], best, "ms");
    for (std::size_t i = 0; i < n; ++i)
      std::printf("%44s %s: %s\n", "", subjects[i].name.c_str(), status[i].c_str());
  }

  std::printf("-- RSS after bursts of 48 clients reading the product list, read once quiet (MiB)\n");
  Row("before", each(rss), "MiB");
  for (int burst = 0; burst < 6; ++burst) {
    std::vector<int> failed(n);
    EachInTurn(subjects, burst,
               [&](Subject& s, std::size_t i) { failed[i] = Load(s, "/api/products", 48, 5).failed; });
    const std::string label = "after burst " + std::to_string(burst + 1);
    Row(label.c_str(), each([&](std::size_t i) { return Settled(subjects[i].pid) / 1024.0; }), "MiB");
    for (std::size_t i = 0; i < n; ++i)
      if (failed[i]) std::printf("%44s %s: %d not answered 200\n", "", subjects[i].name.c_str(), failed[i]);
  }

  std::printf("-- load: clients on kept-alive connections reading a one-match search (median of %d)\n",
              rounds);
  for (const int clients : {8, 32, 64, 128}) {
    const int per_client = std::max(50, 4000 / clients);
    std::vector<std::vector<Level>> levels(n);
    for (int r = 0; r < rounds; ++r)
      EachInTurn(subjects, r, [&](Subject& s, std::size_t i) {
        levels[i].push_back(Load(s, "/api/products?q=Item%201999", clients, per_client));
      });
    std::vector<Level> mid(n);
    std::vector<int> failed(n), errors(n);
    std::vector<Cost> peak(n);
    std::vector<double> slowest(n);
    for (std::size_t i = 0; i < n; ++i) {
      mid[i] = Median(levels[i], [](const Level& l) { return l.per_s; });
      for (const Level& l : levels[i]) {
        slowest[i] = std::max(slowest[i], l.max_ms);
        failed[i] += l.failed;
        errors[i] += l.server_errors;
        peak[i].rss_kib = std::max(peak[i].rss_kib, l.peak.rss_kib);
        peak[i].threads = std::max(peak[i].threads, l.peak.threads);
      }
    }
    const auto row = [&](const std::string& what, auto fn, const char* unit) {
      Row((std::to_string(clients) + " clients x " + std::to_string(per_client) + ": " + what).c_str(),
          each(fn), unit);
    };
    row(
        "requests/s", [&](std::size_t i) { return mid[i].per_s; }, "");
    row(
        "p50", [&](std::size_t i) { return mid[i].p50_ms; }, "ms");
    row(
        "p99", [&](std::size_t i) { return mid[i].p99_ms; }, "ms");
    row(
        "slowest of every round", [&](std::size_t i) { return slowest[i]; }, "ms");
    row(
        "peak RSS", [&](std::size_t i) { return peak[i].rss_kib / 1024.0; }, "MiB");
    row(
        "peak threads", [&](std::size_t i) { return double(peak[i].threads); }, "");
    row(
        "not answered 200", [&](std::size_t i) { return double(failed[i]); }, "");
    row(
        "of them 5xx", [&](std::size_t i) { return double(errors[i]); }, "");
  }
  std::this_thread::sleep_for(6s);
  Row("after the load, quiet: RSS", each(rss), "MiB");
  Row("after the load, quiet: threads",
      each([&](std::size_t i) { return double(ProcStatus(subjects[i].pid, "Threads")); }), "");

  for (auto& s : subjects) {
    s.process->Signal(SIGTERM);
    s.process->Wait(30s);
    std::filesystem::remove_all(s.dir);
  }
  return 0;
}
