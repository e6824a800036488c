// Ringing up over HTTP against the real server, beside the bare commit of
// the same rows, and the till's catalogue at 10,000 variants.
//
//   sales_bench [--dir FOLDER]... [--sales N]
//
// For each FOLDER (default the system's temporary folder and, where there
// is one, the RAM disk /dev/shm) it starts the tavro binary built beside it
// on a fresh data folder there, sets the shop up, opens a second database
// file beside the shop's for the bare commits, and:
// 1. rings up N (default 300) ten-line cash sales on one kept connection,
//    as a till's browser does (the tills here are written on bare sockets,
//    so that little of a client's own work is timed with the server's, as
//    none is with the bare commit), each followed by the bare commit of the
//    rows such a sale writes (the sale, ten lines, ten movements and the ten
//    stock figures they move, a payment, the receipt counter, an audit
//    entry and the idempotency row holding a reply as long as the
//    server's), one transaction with synchronous FULL: the two take turns,
//    so a disk that changes speed during the run moves both; the ratio of
//    the medians is what the server adds to the disk's own cost; then N
//    more sales through the project's client (a new connection and a timer
//    thread per request), again each beside a bare commit; then N more on
//    a kept connection that sends each sale's head and body in two writes,
//    as a browser sends a cart of this size; then N more on the kept
//    connection with the server, this till and the bare commits pinned to
//    one processor, so that both sides of the ratio run at one speed (on a
//    virtual machine the processors' speeds differ from run to run) and
//    no wake-up waits for an idle processor;
// 2. runs eight tills at once, each on a kept connection of its own, in
//    rounds that take turns with as many bare commits one after another,
//    counts the answers, prints the p50 and p99 of one sale and the tills'
//    rate beside the bare serial commit rate;
// 3. adds 10,000 variants and times the till's catalogue (the median of 9
//    reads, each after a stock figure changed), the same unchanged, and its
//    304.
//
//   sales_bench --busy [--tills N] [--seconds S] [--dir FOLDER]
//
// A busy hour and the quiet after it, alone: on a fresh shop N tills
// (default 128), each its own user and kept connection, ring up ten-line
// sales one after another for S seconds (default 60); then the server is
// left quiet for S seconds. Prints the server's resident memory at start,
// at the end of the busy time and after the quiet (goal under 60 MB), with
// its anonymous part and its threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "httpx/client.hpp"
#include "id/id.hpp"
#include "kit/catalogue.hpp"
#include "kit/kit.hpp"
#include "process.hpp"

namespace {

using namespace tavro;
using bench::Die;
using bench::Must;
using nlohmann::json;
using Steady = std::chrono::steady_clock;

constexpr int kLines = 10;
constexpr int kTills = 8;
constexpr int kSalesPerTill = 200;
constexpr int kRounds = 5;
constexpr int kCatalogueVariants = 10'000;

// The CPU time the process has used so far, user and system, in ms: a
// figure that a busy machine stretches far less than the wall clock.
double CPUms(int pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // Fields 14 and 15 (utime, stime) follow the command name in parentheses.
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return 0;
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A figure of the process's status file ("VmRSS", "RssAnon", "Threads"),
// in its own unit (kB for the memory).
double Status(int pid, const char* key) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return 0;
  const std::size_t n = std::strlen(key);
  char line[256];
  double v = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (!std::strncmp(line, key, n) && line[n] == ':') {
      v = std::strtod(line + n + 1, nullptr);
      break;
    }
  }
  std::fclose(f);
  return v;
}

// The resident memory of the process in MB.
double RSSmb(int pid) { return Status(pid, "VmRSS") / 1024.0; }

// Pins this thread and every thread of the server to one processor for as
// long as it lives, then gives them all back the processors this thread
// had. A thread the server starts meanwhile inherits the pin from the one
// that starts it, and is given back too.
class OneProcessor {
 public:
  explicit OneProcessor(int server_pid) : server_(std::to_string(server_pid)) {
    if (sched_getaffinity(0, sizeof all_, &all_) != 0) Die("sched_getaffinity failed");
    cpu_ = sched_getcpu();
    if (cpu_ < 0) Die("sched_getcpu failed");
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu_, &one);
    Apply(one);
  }
  ~OneProcessor() { Apply(all_); }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;
  int cpu() const { return cpu_; }

 private:
  void Apply(const cpu_set_t& set) const {
    if (sched_setaffinity(0, sizeof set, &set) != 0) Die("sched_setaffinity failed");
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + server_ + "/task", ec)) {
      const pid_t tid = std::stoi(task.path().filename().string());
      // A thread that has just ended is no longer there to pin.
      if (sched_setaffinity(tid, sizeof set, &set) != 0 && errno != ESRCH) Die("sched_setaffinity failed");
    }
    if (ec) Die("cannot list the server's threads: " + ec.message());
  }

  std::string server_;
  cpu_set_t all_{};
  int cpu_ = -1;
};

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

class Api {
 public:
  Api(int port, std::string cookie = "")
      : client_("127.0.0.1", port,
                {.timeout = std::chrono::seconds(60), .max_body_bytes = std::size_t{64} << 20}),
        cookie_(std::move(cookie)) {}
  httpx::ClientResponse Do(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& key = "", const std::string& etag = "") const {
    httpx::Headers h;
    if (!cookie_.empty()) h.emplace("Cookie", cookie_);
    if (!body.empty()) h.emplace("Content-Type", "application/json");
    if (!key.empty()) h.emplace("Idempotency-Key", key);
    if (!etag.empty()) h.emplace("If-None-Match", etag);
    return Must(client_.Do(method, path, h, body), method + " " + path);
  }
  void set_cookie(std::string c) { cookie_ = std::move(c); }

 private:
  httpx::Client client_;
  std::string cookie_;
};

// A till's connection as a browser keeps it: one connection for every
// sale, no thread or connection made per request, written on bare sockets,
// so that what is timed is the server's work and the network round trip,
// not a client library's. It sends a sale's head and body in one write,
// or in two as Chromium does for a body past 1,400 bytes (a ten-line cart
// is 1,750), so that the server has the head before the body. A reply that closes the connection (the server
// ends one after so many requests) is followed by a new one, as a browser opens it.
class Till {
 public:
  enum class Writes { kOne, kTwo };
  Till(int port, std::string cookie, Writes writes = Writes::kOne)
      : cookie_(std::move(cookie)), port_(port), writes_(writes) {
    Connect();
  }
  ~Till() { ::close(fd_); }
  Till(const Till&) = delete;
  Till& operator=(const Till&) = delete;
  struct Answer {
    int status = 0;
    std::string body;
  };
  Answer Sale(const std::string& body, const std::string& key) {
    if (fd_ < 0) Connect();
    std::string head =
        "POST /api/sales HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie_ + "\r\nIdempotency-Key: " + key +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (writes_ == Writes::kTwo) {
      SendAll(head);
      SendAll(body);
    } else {
      SendAll(head + body);
    }
    // The reply: its head, then as many bytes as it says.
    std::string in;
    std::size_t end = std::string::npos;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) Receive(in);
    const std::size_t at = in.find("Content-Length: ");
    if (at == std::string::npos || at > end) Die("till: a reply without its length");
    const std::size_t length = std::stoul(in.substr(at + 16));
    while (in.size() < end + 4 + length) Receive(in);
    if (in.substr(0, end).find("\r\nConnection: close") != std::string::npos) {
      ::close(fd_);
      fd_ = -1;
    }
    return {std::stoi(in.substr(9, 3)), in.substr(end + 4, length)};
  }

 private:
  void Connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) Die("till: connect failed");
  }
  void SendAll(const std::string& bytes) {
    for (std::size_t put = 0; put < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + put, bytes.size() - put, MSG_NOSIGNAL);
      if (n <= 0) Die("till: send failed");
      put += static_cast<std::size_t>(n);
    }
  }
  void Receive(std::string& in) {
    char buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) Die("till: the server closed the connection");
    in.append(buf, static_cast<std::size_t>(n));
  }

  std::string cookie_;
  int port_;
  Writes writes_;
  int fd_ = -1;
};

std::string CookieOf(const httpx::ClientResponse& r) {
  auto it = r.headers.find("Set-Cookie");
  if (it == r.headers.end()) Die("no session cookie");
  return it->second.substr(0, it->second.find(';'));
}

struct Cart {
  std::string body;  // a ten-line cash sale
};

// Ten products of one piece each, with plenty of stock; the cart sells one
// of each.
Cart MakeCart(const Api& api) {
  json lines = json::array();
  std::int64_t total = 0;
  for (int i = 0; i < kLines; ++i) {
    const std::int64_t price = 100 + i;
    json product{
        {"name", "Bench item " + std::to_string(i)},
        {"category_id", nullptr},
        {"base_unit", "piece"},
        {"allow_negative_stock", false},
        {"aliases", json::array()},
        {"variants",
         {{{"name", ""},
           {"sku", ""},
           {"reorder_level_milli", 0},
           {"units",
            {{{"name", "piece"}, {"factor_milli", 1000}, {"price_pesewas", price}, {"is_default", true}}}},
           {"opening", {{"qty_milli", 100'000'000}, {"cost_pesewas_per_base", 60}}}}}}};
    auto r = api.Do("POST", "/api/products", product.dump());
    if (r.status != 201) Die("create product: " + r.body);
    const json p = json::parse(r.body);
    const json& v = p["variants"][0];
    lines.push_back({{"variant_id", v["id"]},
                     {"sell_unit_id", v["units"][0]["id"]},
                     {"qty_milli", 1000},
                     {"line_discount_pesewas", 0}});
    total += price;
  }
  json sale{{"lines", lines},
            {"cart_discount_pesewas", 0},
            {"payments", {{{"method", "cash"}, {"amount_pesewas", total}}}},
            {"cash_tendered_pesewas", total + 100},
            {"expected_total_pesewas", total}};
  return Cart{sale.dump()};
}

std::atomic<long> next_key{0};
std::string NewKey() { return "bench-key-" + std::to_string(next_key.fetch_add(1)); }

// The bare commit's database beside the shop's: the same schema, ten
// variants of one piece each, and a user.
struct Bare {
  std::unique_ptr<db::Pool> pool;
  std::string user;
  std::vector<std::string> variants, units;
  std::size_t reply_bytes = 0;  // as long as the server's stored reply
  long next_receipt = 0;
};

// The rows one sale writes, committed by hand the way the server writes
// them: the receipt counter, the sale, per line its movement, the variant's
// stock figures and the line, the payment, the audit entry and the
// idempotency row with the reply. Gives the time it took in ms.
double BareCommit(Bare& b) {
  const auto start = Steady::now();
  Must(db::WithTx(
           *b.pool,
           [&](db::Conn& tx) -> Result<void> {
             const std::string at = db::FormatTime(std::chrono::system_clock::now());
             auto no = TRY(tx.QueryRow(
                 "INSERT INTO receipt_counter (business_date, last_no) VALUES ('2026-01-01', 1) ON CONFLICT "
                 "(business_date) DO UPDATE SET last_no = last_no + 1 RETURNING last_no"));
             const std::string sale = id::New();
             char receipt[32];
             std::snprintf(receipt, sizeof receipt, "260101-%04lld", static_cast<long long>(no->Int(0)));
             TRY(
                 tx.Exec("INSERT INTO sale (id, receipt_no, business_date, cashier_id, subtotal_pesewas, "
                         "line_discount_pesewas, cart_discount_pesewas, total_pesewas, tendered_pesewas, "
                         "change_pesewas, status, customer_id, created_at, created_by) VALUES "
                         "(?, ?, '2026-01-01', ?, 1045, 0, 0, 1045, 1145, 100, 'completed', NULL, ?, ?)",
                         {sale, std::string(receipt), b.user, at, b.user}));
             for (int l = 0; l < kLines; ++l) {
               const auto li = static_cast<std::size_t>(l);
               TRY(
                   tx.Exec("INSERT INTO stock_movement (id, variant_id, qty_milli, type, ref_type, ref_id, "
                           "cost_pesewas_per_base, reason, created_at, created_by) VALUES "
                           "(?, ?, -1000, 'sale', 'sale', ?, 60, '', ?, ?)",
                           {id::New(), b.variants[li], sale, at, b.user}));
               TRY(tx.Exec(
                   "UPDATE variant SET on_hand_milli = on_hand_milli + ?, avg_cost_pesewas_per_base = ? "
                   "WHERE id = ?",
                   {-1000, 60, b.variants[li]}));
               TRY(
                   tx.Exec("INSERT INTO sale_line (id, sale_id, line_no, variant_id, sell_unit_id, "
                           "item_label, unit_name, factor_milli, qty_milli_in_unit, base_qty_milli, "
                           "unit_price_pesewas, line_discount_pesewas, line_total_pesewas, "
                           "cost_pesewas_per_base_snapshot, created_at, created_by) VALUES "
                           "(?, ?, ?, ?, ?, ?, 'piece', 1000, 1000, 1000, ?, 0, ?, 60, ?, ?)",
                           {id::New(), sale, l + 1, b.variants[li], b.units[li],
                            "Bench item " + std::to_string(l), 100 + l, 100 + l, at, b.user}));
             }
             TRY(
                 tx.Exec("INSERT INTO payment (id, sale_id, method, amount_pesewas, momo_ref, business_date, "
                         "created_at, created_by) VALUES (?, ?, 'cash', 1045, NULL, '2026-01-01', ?, ?)",
                         {id::New(), sale, at, b.user}));
             TRY(tx.Exec(
                 "INSERT INTO audit_log (id, user_id, action, entity, entity_id, before_json, after_json, "
                 "created_at) VALUES (?, ?, 'sale.create', 'sale', ?, NULL, ?, ?)",
                 {id::New(), b.user, sale, R"({"receipt_no":")" + std::string(receipt) + R"(","total":1045})",
                  at}));
             TRY(tx.Exec(
                 "INSERT INTO idempotency_key (key, user_id, request_hash, status_code, response_json, "
                 "created_at) VALUES (?, ?, ?, 201, ?, ?)",
                 {"bare-key-" + std::to_string(b.next_receipt++), b.user, std::string(64, 'a'),
                  std::string(b.reply_bytes, ' '), at}));
             return {};
           }),
       "bare commit");
  return Ms(Steady::now() - start);
}

Bare OpenBare(const std::string& path, std::size_t reply_bytes) {
  Bare b;
  b.pool = Must(db::Open(path), "open bare database");
  Must(db::Migrate(*b.pool), "migrate bare database");
  b.reply_bytes = reply_bytes;
  std::string& user = b.user;
  std::vector<std::string>& variants = b.variants;
  std::vector<std::string>& units = b.units;
  Must(db::WithTx(
           *b.pool,
           [&](db::Conn& tx) -> Result<void> {
             const std::string at = db::FormatTime(std::chrono::system_clock::now());
             user = id::New();
             TRY(
                 tx.Exec("INSERT INTO user (id, name, role, pin_hash, created_at) VALUES (?, 'B', 'owner', "
                         "'x', ?)",
                         {user, at}));
             for (int i = 0; i < kLines; ++i) {
               const std::string p = id::New(), v = id::New(), u = id::New();
               TRY(tx.Exec("INSERT INTO product (id, name, base_unit, created_at) VALUES (?, ?, 'piece', ?)",
                           {p, "Bench item " + std::to_string(i), at}));
               TRY(
                   tx.Exec("INSERT INTO variant (id, product_id, on_hand_milli, avg_cost_pesewas_per_base, "
                           "created_at) VALUES (?, ?, 100000000, 60, ?)",
                           {v, p, at}));
               TRY(
                   tx.Exec("INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, "
                           "is_default, created_at) VALUES (?, ?, 'piece', 1000, 100, 1, ?)",
                           {u, v, at}));
               variants.push_back(v);
               units.push_back(u);
             }
             return {};
           }),
       "seed bare database");
  return b;
}

// The times of `n` rounds of `thing` each followed by `bare`, in ms: the
// medians first, then the 90th percentiles and the means, where the rare
// slow round (a checkpoint, say) shows.
struct Paired {
  double thing = 0, bare = 0;
  double thing_p90 = 0, bare_p90 = 0;
  double thing_mean = 0, bare_mean = 0;
};

double Mean(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

Paired Alternate(int n, const std::function<double()>& thing, const std::function<double()>& bare) {
  std::vector<double> a, b;
  for (int i = 0; i < n; ++i) {
    a.push_back(thing());
    b.push_back(bare());
  }
  return {Percentile(a, 0.5), Percentile(b, 0.5), Percentile(a, 0.9), Percentile(b, 0.9), Mean(a), Mean(b)};
}

// The time of one sale in ms; a sale not answered 201 ends the run.
double TimedSale(const std::function<int()>& sale) {
  const auto start = Steady::now();
  const int status = sale();
  const double ms = Ms(Steady::now() - start);
  if (status != 201) Die("sale: status " + std::to_string(status));
  return ms;
}

void RunIn(const std::string& parent, int n) {
  const std::string dir = parent + "/tavro-sales-bench-" + id::New();
  std::filesystem::create_directories(dir + "/shop");
  std::printf("\n== data folder %s\n", dir.c_str());
  {
    testing::Process server({"serve", "--data-dir", dir + "/shop", "--port", "0"});
    auto ready = server.WaitReady();
    if (!ready) Die("server did not start: " + server.Stderr());
    Api api(ready->port);
    auto setup = api.Do("POST", "/api/setup",
                        R"({"shop_name":"Bench","shop_phone":"","owner_name":"Owner","owner_pin":"1234"})");
    if (setup.status != 201) Die("setup: " + setup.body);
    api.set_cookie(CookieOf(setup));
    const Cart cart = MakeCart(api);

    Till one_till(ready->port, CookieOf(setup));
    std::size_t reply_bytes = 0;
    for (int i = 0; i < 10; ++i) reply_bytes = one_till.Sale(cart.body, NewKey()).body.size();  // warm-up
    Bare bare = OpenBare(dir + "/bare.db", reply_bytes);
    for (int i = 0; i < 10; ++i) BareCommit(bare);  // warm-up

    // 1. One till, one sale after another, each beside a bare commit: on a
    // kept connection as a browser rings up, then through the project's
    // client, which makes a connection and a timer thread for every request.
    const auto kept_sale = [&] {
      return TimedSale([&] { return one_till.Sale(cart.body, NewKey()).status; });
    };
    const auto bare_commit = [&] { return BareCommit(bare); };
    const double cpu_before = CPUms(server.Pid());
    const Paired one = Alternate(n, kept_sale, bare_commit);
    // The server idles while the bare commits run.
    const double sale_cpu = (CPUms(server.Pid()) - cpu_before) / n;
    const Paired fresh = Alternate(
        n,
        [&] {
          const auto start = Steady::now();
          auto r = api.Do("POST", "/api/sales", cart.body, NewKey());
          const double ms = Ms(Steady::now() - start);
          if (r.status != 201) Die("sale: " + r.body);
          return ms;
        },
        bare_commit);
    Till browser(ready->port, CookieOf(setup), Till::Writes::kTwo);
    const Paired split = Alternate(
        n, [&] { return TimedSale([&] { return browser.Sale(cart.body, NewKey()).status; }); }, bare_commit);
    // The kept sales once more, with the server, the till and the bare
    // commit on one processor. Spread over the machine's processors, the
    // sale runs on the server's and the bare commit on this thread's, and
    // on a virtual machine these differ in speed from run to run, so the
    // ratio moves with where each side happens to land; and each wake-up
    // waits for an idle processor to start again. On one, both sides run at
    // one speed, no wake-up waits, and all the server's work, that of its
    // threads around the sale included, lies in the sale's time.
    int pinned_cpu = -1;
    const Paired pinned = [&] {
      const OneProcessor pin(server.Pid());
      pinned_cpu = pin.cpu();
      return Alternate(n, kept_sale, bare_commit);
    }();
    std::printf("one 10-line cash sale over HTTP, kept connection: median %.3f ms (reply %zu bytes)\n",
                one.thing, reply_bytes);
    std::printf("  bare commit of the same rows, taking turns:     median %.3f ms\n", one.bare);
    std::printf("  ratio sale / bare commit: %.2f (goal at most 1.5)\n", one.thing / one.bare);
    std::printf("  p90 %.3f against %.3f ms, ratio %.2f; mean %.3f against %.3f ms, ratio %.2f\n",
                one.thing_p90, one.bare_p90, one.thing_p90 / one.bare_p90, one.thing_mean, one.bare_mean,
                one.thing_mean / one.bare_mean);
    std::printf("  server CPU per sale: %.3f ms\n", sale_cpu);
    std::printf("the same, a new connection per sale: median %.3f ms; bare %.3f ms; ratio %.2f\n",
                fresh.thing, fresh.bare, fresh.thing / fresh.bare);
    std::printf("the same, kept, head and body in two writes: median %.3f ms; bare %.3f ms; ratio %.2f\n",
                split.thing, split.bare, split.thing / split.bare);
    std::printf(
        "the same, kept, the server, the till and the bare commit on one processor (%d): "
        "median %.3f ms; bare %.3f ms; ratio %.2f (goal at most 1.5)\n",
        pinned_cpu, pinned.thing, pinned.bare, pinned.thing / pinned.bare);

    // 2. Eight tills at once, each with its own session, in rounds that
    // take turns with as many bare commits one after another.
    std::vector<std::string> cookies;
    for (int t = 0; t < kTills; ++t) {
      const std::string pin = std::to_string(5000 + t);
      auto made = api.Do("POST", "/api/users",
                         json{{"name", "Till " + std::to_string(t)}, {"role", "owner"}, {"pin", pin}}.dump());
      if (made.status != 201) Die("create till user: " + made.body);
      auto in = Api(ready->port)
                    .Do("POST", "/api/auth/login",
                        json{{"user_id", json::parse(made.body)["id"]}, {"pin", pin}}.dump());
      if (in.status != 200) Die("login: " + in.body);
      cookies.push_back(CookieOf(in));
    }
    std::vector<std::unique_ptr<Till>> tills;
    for (const std::string& c : cookies) tills.push_back(std::make_unique<Till>(ready->port, c));
    std::vector<std::vector<double>> lat(kTills);
    std::atomic<int> answered{0};
    double till_ms = 0, bare_ms = 0;
    int bare_done = 0;
    for (int round = 0; round < kRounds; ++round) {
      const auto start = Steady::now();
      {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kTills; ++t) {
          threads.emplace_back([&, t] {
            const auto ti = static_cast<std::size_t>(t);
            for (int i = 0; i < kSalesPerTill / kRounds; ++i) {
              const auto s = Steady::now();
              const int status = tills[ti]->Sale(cart.body, NewKey()).status;
              lat[ti].push_back(Ms(Steady::now() - s));
              if (status == 201) answered.fetch_add(1);
            }
          });
        }
      }
      till_ms += Ms(Steady::now() - start);
      const auto bare_start = Steady::now();
      for (int i = 0; i < kTills * (kSalesPerTill / kRounds); ++i, ++bare_done) BareCommit(bare);
      bare_ms += Ms(Steady::now() - bare_start);
    }
    const int asked = kTills * (kSalesPerTill / kRounds) * kRounds;
    std::vector<double> all;
    for (const auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    const double till_rate = 1000.0 * answered.load() / till_ms;
    const double bare_rate = 1000.0 * bare_done / bare_ms;
    std::printf("%d tills x %d sales in %d rounds: %d of %d answered 201 in %.0f ms (%.0f sales/s)\n", kTills,
                kSalesPerTill / kRounds * kRounds, kRounds, answered.load(), asked, till_ms, till_rate);
    std::printf("  bare serial commits, taking turns: %d in %.0f ms (%.0f commits/s)\n", bare_done, bare_ms,
                bare_rate);
    std::printf("  ratio tills' rate / bare serial rate: %.2f (goal at least 0.8)\n", till_rate / bare_rate);
    std::printf("  one sale under load: p50 %.2f ms, p99 %.2f ms\n", Percentile(all, 0.5),
                Percentile(all, 0.99));
    tills.clear();

    // 3. The till's catalogue at 10,000 variants: read after a change, as
    // the till finds it after every sale, and read again unchanged.
    auto shop_db = Must(db::Open(dir + "/shop/tavro.db"), "open the shop's database");
    bench::SeedCatalogue(*shop_db, kCatalogueVariants);
    std::vector<double> reads, unchanged;
    std::string etag;
    std::size_t bytes = 0;
    double cpu_read = 0;
    for (int i = 0; i < 9; ++i) {
      bench::ChangeStock(*shop_db);
      const double before = CPUms(server.Pid());
      const auto s = Steady::now();
      auto r = api.Do("GET", "/api/pos/catalogue");
      reads.push_back(Ms(Steady::now() - s));
      cpu_read += CPUms(server.Pid()) - before;
      if (r.status != 200) Die("catalogue: " + r.body);
      const std::string tag = r.headers.find("ETag")->second;
      if (tag == etag) Die("the catalogue's tag did not change with its stock");
      etag = tag;
      bytes = r.body.size();
    }
    cpu_read /= 9;
    for (int i = 0; i < 9; ++i) {
      const auto s = Steady::now();
      auto r = api.Do("GET", "/api/pos/catalogue");
      unchanged.push_back(Ms(Steady::now() - s));
      if (r.status != 200 || r.headers.find("ETag")->second != etag) Die("catalogue read again: " + r.body);
    }
    std::vector<double> cached;
    for (int i = 0; i < 9; ++i) {
      const auto s = Steady::now();
      auto r = api.Do("GET", "/api/pos/catalogue", "", "", etag);
      cached.push_back(Ms(Steady::now() - s));
      if (r.status != 304) Die("catalogue with its tag did not answer 304");
    }
    std::printf(
        "catalogue of %d variants (%zu bytes) after a change: median %.1f ms (goal under 100 ms); "
        "unchanged: median %.1f ms; 304: median %.1f ms\n",
        kCatalogueVariants + kLines, bytes, Percentile(reads, 0.5), Percentile(unchanged, 0.5),
        Percentile(cached, 0.5));
    std::printf(
        "  server CPU per catalogue read after a change: %.1f ms; server RSS after the reads: %.1f MB\n",
        cpu_read, RSSmb(server.Pid()));
  }
  std::filesystem::remove_all(dir);
}

// The memory of the server at start, after N tills rang up for `busy`, and
// after as long again of quiet.
void BusyHour(const std::string& parent, int tills, std::chrono::seconds busy) {
  const std::string dir = parent + "/tavro-sales-bench-" + id::New();
  std::filesystem::create_directories(dir + "/shop");
  {
    testing::Process server({"serve", "--data-dir", dir + "/shop", "--port", "0"});
    auto ready = server.WaitReady();
    if (!ready) Die("server did not start: " + server.Stderr());
    Api api(ready->port);
    auto setup = api.Do("POST", "/api/setup",
                        R"({"shop_name":"Bench","shop_phone":"","owner_name":"Owner","owner_pin":"1234"})");
    if (setup.status != 201) Die("setup: " + setup.body);
    api.set_cookie(CookieOf(setup));
    const Cart cart = MakeCart(api);
    std::vector<std::string> cookies;
    for (int t = 0; t < tills; ++t) {
      const std::string pin = std::to_string(5000 + t);
      auto made =
          api.Do("POST", "/api/users",
                 json{{"name", "Till " + std::to_string(t)}, {"role", "cashier"}, {"pin", pin}}.dump());
      if (made.status != 201) Die("create till user: " + made.body);
      auto in = Api(ready->port)
                    .Do("POST", "/api/auth/login",
                        json{{"user_id", json::parse(made.body)["id"]}, {"pin", pin}}.dump());
      if (in.status != 200) Die("login: " + in.body);
      cookies.push_back(CookieOf(in));
    }
    const auto memory = [&](const char* when) {
      std::printf("  %-28s RSS %6.1f MB, anonymous %6.1f MB, %.0f threads\n", when, RSSmb(server.Pid()),
                  Status(server.Pid(), "RssAnon") / 1024.0, Status(server.Pid(), "Threads"));
    };
    std::printf("%d tills for %lld s, then %lld s of quiet:\n", tills, static_cast<long long>(busy.count()),
                static_cast<long long>(busy.count()));
    memory("at start");
    std::atomic<long> sold{0}, refused{0};
    const auto until = Steady::now() + busy;
    {
      std::vector<std::jthread> threads;
      for (const std::string& cookie : cookies)
        threads.emplace_back([&, cookie] {
          Till till(ready->port, cookie);
          while (Steady::now() < until) (till.Sale(cart.body, NewKey()).status == 201 ? sold : refused)++;
        });
    }
    std::printf("  %ld sales answered 201, %ld not\n", sold.load(), refused.load());
    memory("after the busy time");
    std::this_thread::sleep_for(busy);  // the quiet is what is measured
    memory("after the quiet");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> dirs;
  int n = 300, tills = 128, seconds = 60;
  bool busy = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
      dirs.emplace_back(argv[++i]);
    else if (!std::strcmp(argv[i], "--sales") && i + 1 < argc)
      n = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--busy"))
      busy = true;
    else if (!std::strcmp(argv[i], "--tills") && i + 1 < argc)
      tills = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = std::max(1, std::atoi(argv[++i]));
    else
      Die("usage: sales_bench [--dir FOLDER]... [--sales N] | --busy [--tills N] [--seconds S] [--dir "
          "FOLDER]");
  }
  if (!std::getenv("TAVRO_BIN")) ::setenv("TAVRO_BIN", TAVRO_BENCH_BIN, 1);
  if (busy) {
    BusyHour(dirs.empty() ? std::filesystem::temp_directory_path().string() : dirs.front(), tills,
             std::chrono::seconds(seconds));
    return 0;
  }
  if (n < 1) Die("--sales must be at least 1");
  if (dirs.empty()) {
    dirs.push_back(std::filesystem::temp_directory_path().string());
    if (std::filesystem::is_directory("/dev/shm")) dirs.emplace_back("/dev/shm");
  }
  for (const std::string& d : dirs) RunIn(d, n);
  return 0;
}
