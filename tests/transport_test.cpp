// The transport of the real binary under hostile traffic: broken framing
// is answered at once and the connection closed, packed bodies are refused
// unread, and silent or slow connections hold no thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <zlib.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "http.hpp"
#include "process.hpp"
#include "raw.hpp"

namespace tavro::testing {
namespace {

using namespace std::chrono_literals;

// How long a test waits for what is sure to come; every wait ends on its
// event, this only bounds one that would hang on a loaded machine.
constexpr auto kPatience = 60s;

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    RaiseOpenFiles(4096);
    server_ = std::make_unique<Process>(
        std::vector<std::string>{"serve", "--data-dir", dir_.path(), "--port", "0"});
    auto ready = server_->WaitReady();
    ASSERT_TRUE(ready) << server_->Stderr();
    port_ = ready->port;
  }

  // One request on a new connection; the whole reply within a generous
  // bound, or "".
  std::string Health() {
    RawConn c(port_);
    c.Send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return c.ReadReply(kPatience);
  }

  // The server's thread count once it has fallen to `before` or `within`
  // has passed, whichever comes first.
  long ThreadsSettle(long before, std::chrono::milliseconds within) {
    long threads = ProcStatus(server_->Pid(), "Threads");
    for (auto end = std::chrono::steady_clock::now() + within;
         threads > before && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(100ms);
      threads = ProcStatus(server_->Pid(), "Threads");
    }
    return threads;
  }

  TempDir dir_;
  std::unique_ptr<Process> server_;
  int port_ = 0;
};

const std::string kPost = "POST /api/setup HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";

TEST_F(Transport, BrokenFramingIsAnsweredAtOnceAndClosed) {
  const struct {
    std::string name, request;
    std::string status;
  } cases[] = {
      {"negative length", kPost + "Content-Length: -5\r\n\r\n", "400"},
      {"length not a number", kPost + "Content-Length: 12abc\r\n\r\n", "400"},
      {"two lengths", kPost + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", "400"},
      {"two hosts", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: example.com\r\n\r\n", "400"},
      {"broken chunk size", kPost + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "400"},
      {"chunk without its line end", kPost + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}XX", "400"},
      {"length beside chunks", kPost + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n", "400"},
      // Only the head is sent: the answer must not wait for the body.
      {"declared body past the limit", kPost + "Content-Length: 10737418240\r\n\r\n", "413"},
      {"packed body", kPost + "Content-Encoding: gzip\r\nContent-Length: 1000\r\n\r\n", "415"},
      // Taking compressed answers is no leave to send a compressed body.
      {"packed body, answers taken packed",
       kPost + "Accept-Encoding: gzip\r\nContent-Encoding: gzip\r\nContent-Length: 1000\r\n\r\n", "415"},
      {"target too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "414"},
      {"head too large",
       "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(70000, 'f') + "\r\n\r\n",
       "431"},
      {"unknown method", "BREW /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "501"},
      {"unknown transfer coding", kPost + "Transfer-Encoding: gzip\r\n\r\n", "501"},
      {"another version", "GET /api/health HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", "505"},
      // What follows a broken request line is not read as a request.
      {"broken request line",
       "GET /api/health HTTP/1.1 extra\r\nHost: 127.0.0.1\r\n\r\n"
       "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "400"},
  };
  for (const auto& c : cases) {
    RawConn conn(port_);
    ASSERT_TRUE(conn.Send(c.request)) << c.name;
    std::string got;
    EXPECT_TRUE(conn.ReadUntilClosed(kPatience, &got)) << c.name << ": not closed";
    EXPECT_EQ(got.substr(0, 13), "HTTP/1.1 " + c.status + " ") << c.name << ": " << got;
    EXPECT_NE(got.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << c.name;
    EXPECT_NE(got.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << c.name;
    EXPECT_NE(got.find("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"), std::string::npos)
        << c.name;
    EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << c.name;
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << c.name << ": a second answer";
  }
  // A well-formed chunked body reaches its route.
  RawConn chunked(port_);
  chunked.Send(kPost + "Transfer-Encoding: chunked\r\n\r\n1\r\n{\r\n1;ext=1\r\n}\r\n0\r\n\r\n");
  const std::string reply = chunked.ReadReply(kPatience);
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 400") << reply;
  EXPECT_NE(reply.find("\"invalid_shop_name\""), std::string::npos) << reply;
}

// A body that unpacks to 256 MiB of zeros.
std::string Bomb() {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buf[65536];
  for (int i = 0; i < 256; ++i) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    const int flush = i == 255 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

TEST_F(Transport, PackedBodyIsRefusedUnread) {
  ASSERT_NE(Health(), "");
  const long before = ProcStatus(server_->Pid(), "VmRSS");
  const std::string bomb = Bomb();
  RawConn conn(port_);
  conn.Send(kPost + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n\r\n");
  conn.Send(bomb);  // the server may stop taking it
  std::string got;
  EXPECT_TRUE(conn.ReadUntilClosed(kPatience, &got));
  EXPECT_EQ(got.substr(0, 13), "HTTP/1.1 415 ") << got;
  const long after = ProcStatus(server_->Pid(), "VmRSS");
  EXPECT_LT(after - before, 64 * 1024) << "RSS " << before << " KiB -> " << after << " KiB";
  EXPECT_EQ(Health().substr(0, 12), "HTTP/1.1 200");
}

TEST_F(Transport, SilentAndSlowConnectionsHoldNoThread) {
  ASSERT_EQ(Health().substr(0, 12), "HTTP/1.1 200");
  const long threads_before = ProcStatus(server_->Pid(), "Threads");

  // More connections than a thread-per-connection server would serve at
  // once: kept alive after one request, or stalled inside their head.
  std::vector<RawConn> idle, slow;
  for (int i = 0; i < 300; ++i) {
    RawConn& c = idle.emplace_back(port_);
    ASSERT_TRUE(c.Ok());
    c.Send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  for (RawConn& c : idle) ASSERT_EQ(c.ReadReply(kPatience).substr(0, 12), "HTTP/1.1 200");
  for (int i = 0; i < 100; ++i) {
    RawConn& c = slow.emplace_back(port_);
    ASSERT_TRUE(c.Ok());
    c.Send("GET /api/health HTTP/1.1\r\nHo");
  }

  EXPECT_EQ(Health().substr(0, 12), "HTTP/1.1 200");
  // The kept-alive ones are still usable.
  idle[0].Send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(idle[0].ReadReply(kPatience).substr(0, 12), "HTTP/1.1 200");
  // The burst of first requests took workers; once they have gone, the
  // connections still open (the slow ones until their head time-out) hold
  // none.
  const long threads_loaded = ThreadsSettle(threads_before, kPatience);
  EXPECT_LE(threads_loaded, threads_before) << "threads " << threads_before << " -> " << threads_loaded;

  idle.clear();
  slow.clear();
  EXPECT_LE(ThreadsSettle(threads_before, kPatience), threads_before);
}

// More requests in flight at once than there are workers, then quiet until
// the workers they took have ended: the server answers again, and a stop
// signal still ends it.
TEST_F(Transport, AfterABurstAndAQuietSpellTheServerAnswersAndStops) {
  // Before any request, so before any worker.
  const long threads_before = ProcStatus(server_->Pid(), "Threads");
  std::vector<RawConn> burst;
  // Each head holds a worker that waits for its body.
  for (int i = 0; i < 400; ++i) {
    RawConn& c = burst.emplace_back(port_);
    ASSERT_TRUE(c.Ok());
    ASSERT_TRUE(c.Send(kPost + "Content-Length: 100\r\n\r\n"));
  }
  // The bodies last sent are those of the first heads, which are the first
  // to take a worker: those wait the longest while the later heads come in.
  for (auto c = burst.rbegin(); c != burst.rend(); ++c) c->Send(std::string(100, 'x'));
  for (RawConn& c : burst) EXPECT_EQ(c.ReadReply(kPatience).substr(0, 13), "HTTP/1.1 400 ");
  burst.clear();

  const long threads_after = ThreadsSettle(threads_before, kPatience);
  ASSERT_LE(threads_after, threads_before) << "threads " << threads_before << " -> " << threads_after;
  EXPECT_EQ(Health().substr(0, 12), "HTTP/1.1 200");
  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(kPatience), std::optional<int>(0));
}

// A body sent with a method that takes none goes with its request (or the
// connection is closed); it is never run as a request of its own.
TEST_F(Transport, ABodyOnAMethodWithoutOneIsNeverRunAsARequest) {
  auto setup = Http(port_).Json(
      "POST", "/api/setup", R"({"shop_name":"Shop","shop_phone":"","owner_name":"Ama","owner_pin":"1234"})");
  ASSERT_EQ(setup.status, 201) << setup.body;
  const std::string cookie = CookieOf(setup);
  const std::string hidden = "POST /api/auth/logout HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                             "\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", hidden.size());
  const std::string by_length = "Content-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden;
  const std::string by_chunks =
      "Transfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + hidden + "\r\n0\r\n\r\n";
  for (const std::string method : {"GET", "HEAD", "OPTIONS"}) {
    for (const std::string& body : {by_length, by_chunks}) {
      const std::string name = method + (body == by_length ? " with a length" : " chunked");
      RawConn conn(port_);
      conn.Send(method + " /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + body);
      conn.Send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
      std::string got;
      EXPECT_TRUE(conn.ReadUntilClosed(kPatience, &got)) << name;
      std::size_t answers = 0;
      for (std::size_t at = got.find("HTTP/1.1 "); at != std::string::npos;
           at = got.find("HTTP/1.1 ", at + 1))
        ++answers;
      EXPECT_GE(answers, 1u) << name << ": " << got;
      EXPECT_LE(answers, 2u) << name << ": " << got;
      const auto me = Http(port_).Get("/api/auth/me", {{"Cookie", cookie}});
      ASSERT_EQ(me.status, 200) << name << ": the hidden sign-out ran";
    }
  }
}

// A stop signal while a large import is being written: the server still
// ends on its own, and the import is there whole or not at all.
TEST_F(Transport, StopDuringAnImportKeepsItWholeOrNotAtAll) {
  auto setup = Http(port_).Json(
      "POST", "/api/setup", R"({"shop_name":"Shop","shop_phone":"","owner_name":"Ama","owner_pin":"1234"})");
  ASSERT_EQ(setup.status, 201) << setup.body;
  constexpr int kRows = 2000;
  std::string csv = "product,unit,factor,price,opening_qty,opening_cost\n";
  for (int i = 0; i < kRows; ++i) csv += "Item " + std::to_string(i) + ",piece,1,1.00,5,0.50\n";
  const std::string body = nlohmann::json{{"csv", csv}, {"dry_run", false}}.dump();

  Reply reply;
  std::thread importing([&] {
    reply = Http(port_).Json("POST", "/api/import/catalogue", body, {{"Cookie", CookieOf(setup)}});
  });
  std::this_thread::sleep_for(300ms);  // the import is running
  server_->Signal(SIGTERM);
  const auto code = server_->Wait(60s);
  importing.join();
  ASSERT_TRUE(code) << "still running";
  // Past the grace the server closes hard and says so, once the import's
  // transaction has ended.
  if (*code != 0) {
    EXPECT_EQ(*code, 1);
    EXPECT_NE(server_->Stderr().find("graceful shutdown timed out"), std::string::npos) << server_->Stderr();
  }

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir_.path() + "/tavro.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM product), (SELECT count(*) FROM stock_movement)",
                         -1, &st, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const int products = sqlite3_column_int(st, 0), movements = sqlite3_column_int(st, 1);
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_TRUE(products == 0 || products == kRows) << products;
  EXPECT_EQ(movements, products);
  if (reply.status == 200) {
    EXPECT_EQ(products, kRows);
  }
}

}  // namespace
}  // namespace tavro::testing
