// Answers compressed with gzip beside the same answers plain, through the
// real server over HTTP.
//
//   compress_bench [--dir FOLDER] [--runs N]
//
// 1. The screen's first load: the page and the scripts and style sheets it
//    names (what the browser fetches before the screen runs), in bytes as
//    sent plain and as sent to a browser that takes gzip.
// 2. The till's catalogue at 10,000 variants on a kept connection, as a
//    till's browser reads it. N rounds (default 9), each: a stock figure
//    changes and the catalogue is read plain; another changes and it is
//    read with gzip (compressed for its new tag); then it is read unchanged
//    with gzip (the kept compressed form) and plain. Each read's time to the
//    last byte (for gzip also inflated, as the browser must) and the
//    server's CPU for it; medians.
// 3. In this process, in CPU time: the catalogue's body compressed at
//    zlib's levels 1, 6 and 9, each taking turns with a copy of the body
//    (the bare cost of handing it over plain); and pieces of it from 256 B
//    to 16 KiB compressed at the server's level, beside the time their
//    saved bytes take on a 20 Mbit/s Wi-Fi link, for the size below which
//    answers go plain.
#include <stdlib.h>
#include <time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/compress.hpp"
#include "http.hpp"
#include "kit/catalogue.hpp"
#include "kit/kit.hpp"
#include "process.hpp"
#include "testkit/gzip.hpp"

namespace {

using namespace tavro;
using bench::Die;
using bench::Must;
using Steady = std::chrono::steady_clock;

constexpr int kVariants = 10'000;
constexpr double kWifiBitsPerSecond = 20e6;

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Inflate(const std::string& gz) {
  auto plain = testkit::Gunzip(gz);
  if (!plain) Die("the answer is not one whole gzip stream");
  return std::move(*plain);
}

// A till's browser: one kept connection, the answer's bytes as sent.
class Till {
 public:
  struct Reply {
    std::string body;
  };

  Till(int port, std::string cookie) : port_(port), cookie_(std::move(cookie)) {}
  Reply Get(const std::string& path, bool gzip) {
    namespace http = boost::beast::http;
    if (!stream_) Connect();
    http::request<http::empty_body> req(http::verb::get, path, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::cookie, cookie_);
    if (gzip) req.set(http::field::accept_encoding, "gzip, deflate, br, zstd");
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    boost::system::error_code ec;
    stream_->expires_after(std::chrono::seconds(60));
    http::write(*stream_, req, ec);
    if (!ec) http::read(*stream_, buffer_, parser, ec);
    if (ec) Die("GET " + path + ": " + ec.message());
    auto& r = parser.get();
    if (!r.keep_alive()) stream_.reset();
    if (r.result_int() != 200) Die("GET " + path + ": " + std::to_string(r.result_int()) + " " + r.body());
    if ((r[http::field::content_encoding] == "gzip") != gzip)
      Die("GET " + path + ": not the coding asked for");
    return {std::move(r.body())};
  }

 private:
  void Connect() {
    namespace asio = boost::asio;
    stream_.emplace(io_);
    boost::system::error_code ec;
    stream_->connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ec);
    if (ec) Die("connect: " + ec.message());
    stream_->socket().set_option(asio::ip::tcp::no_delay(true));
    buffer_.clear();
  }

  int port_;
  std::string cookie_;
  boost::asio::io_context io_;
  std::optional<boost::beast::tcp_stream> stream_;
  boost::beast::flat_buffer buffer_;
};

void FirstLoad(Till& till) {
  std::vector<std::string> paths{"/"};
  const std::string page = till.Get("/", false).body;
  for (std::size_t at = page.find("/assets/"); at != std::string::npos; at = page.find("/assets/", at + 1)) {
    const std::size_t end = page.find('"', at);
    const std::string path = page.substr(at, end - at);
    if (path.ends_with(".js") || path.ends_with(".css")) paths.push_back(path);
  }
  std::size_t plain = 0, packed = 0;
  for (const std::string& p : paths) {
    const std::string body = till.Get(p, false).body;
    const std::string gz = till.Get(p, true).body;
    if (Inflate(gz) != body) Die(p + ": the gzip form is not the file");
    plain += body.size();
    packed += gz.size();
    std::printf("  %-40s %8zu bytes plain, %7zu gzip\n", p.c_str(), body.size(), gz.size());
  }
  std::printf("screen's first load (%zu files): %.1f KiB plain, %.1f KiB with gzip (%.2f)\n", paths.size(),
              static_cast<double>(plain) / 1024, static_cast<double>(packed) / 1024,
              static_cast<double>(packed) / static_cast<double>(plain));
}

struct Reads {
  std::vector<double> ms, inflated_ms, cpu_ms;
  std::size_t bytes = 0;
  void Add(Till& till, int pid, bool gzip, std::string* body = nullptr) {
    const double cpu = bench::ProcessCpuMs(pid);
    const auto start = Steady::now();
    auto r = till.Get("/api/pos/catalogue", gzip);
    const auto got = Steady::now();
    cpu_ms.push_back(bench::ProcessCpuMs(pid) - cpu);
    ms.push_back(Ms(got - start));
    bytes = r.body.size();
    std::string plain = gzip ? Inflate(r.body) : std::move(r.body);
    inflated_ms.push_back(Ms(Steady::now() - start));
    if (body) *body = std::move(plain);
  }
  void Print(const char* what) const {
    std::printf("  %-26s %8zu bytes  median %6.1f ms", what, bytes, bench::Median(ms));
    std::printf(" (%6.1f ms inflated)  server CPU %6.1f ms\n", bench::Median(inflated_ms),
                bench::Median(cpu_ms));
  }
};

std::string Catalogue(Till& till, int pid, db::Pool& pool, int runs) {
  Reads plain, gzip, plain_same, gzip_same;
  std::string body, unpacked;
  for (int i = 0; i < runs; ++i) {
    bench::ChangeStock(pool);
    plain.Add(till, pid, false);
    bench::ChangeStock(pool);
    gzip.Add(till, pid, true, &unpacked);
    gzip_same.Add(till, pid, true);
    plain_same.Add(till, pid, false, &body);
    if (unpacked != body) Die("the compressed catalogue is not the plain one");
  }
  std::printf("till's catalogue of %d variants, %d rounds taking turns:\n", kVariants, runs);
  plain.Print("after a change, plain");
  gzip.Print("after a change, gzip");
  plain_same.Print("unchanged, plain");
  gzip_same.Print("unchanged, gzip (kept)");
  std::printf(
      "  size gzip/plain %.3f; CPU of a changed read gzip/plain %.2f; on a %.0f Mbit/s link the "
      "answer takes %.0f ms plain, %.0f ms gzip\n",
      static_cast<double>(gzip.bytes) / static_cast<double>(plain.bytes),
      bench::Median(gzip.cpu_ms) / bench::Median(plain.cpu_ms), kWifiBitsPerSecond / 1e6,
      static_cast<double>(plain.bytes) * 8 / kWifiBitsPerSecond * 1e3,
      static_cast<double>(gzip.bytes) * 8 / kWifiBitsPerSecond * 1e3);
  return body;
}

// This thread's CPU time in ms: what compressing costs, whatever else the
// machine runs meanwhile.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Median CPU ms of `fn` taking turns with `bare`, `runs` times each, after
// one untimed turn.
std::pair<double, double> Turns(int runs, const std::function<void()>& fn,
                                const std::function<void()>& bare) {
  fn();
  bare();
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    double s = ThreadCpuMs();
    fn();
    a.push_back(ThreadCpuMs() - s);
    s = ThreadCpuMs();
    bare();
    b.push_back(ThreadCpuMs() - s);
  }
  return {bench::Median(a), bench::Median(b)};
}

void Levels(const std::string& body, int runs) {
  std::printf("the catalogue's body (%zu bytes) in this process, taking turns with a copy of it:\n",
              body.size());
  std::string copy;
  const auto bare = [&] {
    copy.assign(body);
    if (copy.size() != body.size()) Die("copy");
  };
  for (int level : {1, 6, 9}) {
    std::size_t size = 0;
    const auto [ms, copy_ms] = Turns(
        runs, [&] { size = api::Gzip(body, level).size(); }, bare);
    std::printf("  level %d: %8zu bytes (%.3f) in %6.1f ms; copy %5.2f ms; ratio %.0f%s\n", level, size,
                static_cast<double>(size) / static_cast<double>(body.size()), ms, copy_ms, ms / copy_ms,
                level == api::CompressOptions{}.level ? "  (the server's level)" : "");
  }
  std::printf(
      "pieces of it at the server's level, CPU time of 2,000 each (the saved bytes' time at %.0f Mbit/s):\n",
      kWifiBitsPerSecond / 1e6);
  for (std::size_t n : {256, 512, 1024, 2048, 4096, 16384}) {
    const std::string piece = body.substr(body.size() / 3, n);
    std::size_t size = 0;
    const auto [ms, copy_ms] = Turns(
        2000, [&] { size = api::Gzip(piece, api::CompressOptions{}.level).size(); },
        [&] { copy.assign(piece); });
    const double saved_ms = static_cast<double>(n - std::min(n, size)) * 8 / kWifiBitsPerSecond * 1e3;
    std::printf("  %6zu bytes -> %5zu: compressing %.3f ms, copy %.4f ms; saves %.3f ms on the link\n", n,
                size, ms, copy_ms, saved_ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("TAVRO_BIN")) ::setenv("TAVRO_BIN", TAVRO_BENCH_BIN, 1);
  const bench::Options o = bench::ParseOptions(argc, argv, 9);
  const std::string dir = (o.dir / ("tavro-compress-bench-" + id::New())).string();
  std::filesystem::create_directories(dir);
  std::string body;
  {
    testing::Process server({"serve", "--data-dir", dir, "--port", "0"});
    auto ready = server.WaitReady();
    if (!ready) Die("server did not start: " + server.Stderr());
    const testing::Http http(ready->port);
    auto setup =
        http.Json("POST", "/api/setup",
                  R"({"shop_name":"Bench","shop_phone":"","owner_name":"Owner","owner_pin":"1234"})");
    if (setup.status != 201) Die("setup: " + setup.body);
    Till till(ready->port, testing::CookieOf(setup));
    FirstLoad(till);
    auto pool = Must(db::Open(dir + "/tavro.db"), "open the shop's database");
    bench::SeedCatalogue(*pool, kVariants);
    body = Catalogue(till, server.Pid(), *pool, o.runs);
  }
  std::filesystem::remove_all(dir);
  Levels(body, o.runs);
}
