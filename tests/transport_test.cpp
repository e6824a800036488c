// The transport of the real binary under hostile traffic: broken framing
// is answered at once and the connection closed, packed bodies are refused
// unread, and silent or slow connections hold no thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <zlib.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "http.hpp"
#include "process.hpp"
#include "raw.hpp"

namespace tavro::testing {
namespace {

using namespace std::chrono_literals;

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
    return c.ReadReply(10s);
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
      {"target too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "414"},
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
    EXPECT_TRUE(conn.ReadUntilClosed(5s, &got)) << c.name << ": not closed";
    EXPECT_EQ(got.substr(0, 13), "HTTP/1.1 " + c.status + " ") << c.name << ": " << got;
    EXPECT_NE(got.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << c.name;
    EXPECT_NE(got.find("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"), std::string::npos)
        << c.name;
    EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << c.name;
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << c.name << ": a second answer";
  }
  // A well-formed chunked body reaches its route.
  RawConn chunked(port_);
  chunked.Send(kPost + "Transfer-Encoding: chunked\r\n\r\n1\r\n{\r\n1;ext=1\r\n}\r\n0\r\n\r\n");
  const std::string reply = chunked.ReadReply(10s);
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
  EXPECT_TRUE(conn.ReadUntilClosed(10s, &got));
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
  for (RawConn& c : idle) ASSERT_EQ(c.ReadReply(10s).substr(0, 12), "HTTP/1.1 200");
  for (int i = 0; i < 100; ++i) {
    RawConn& c = slow.emplace_back(port_);
    ASSERT_TRUE(c.Ok());
    c.Send("GET /api/health HTTP/1.1\r\nHo");
  }

  EXPECT_EQ(Health().substr(0, 12), "HTTP/1.1 200");
  // The kept-alive ones are still usable.
  idle[0].Send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(idle[0].ReadReply(10s).substr(0, 12), "HTTP/1.1 200");
  // The burst of first requests took workers; once they have gone, the
  // connections still open (the slow ones until their head time-out) hold
  // none.
  const auto threads_settle = [&](std::chrono::milliseconds within) {
    long threads = ProcStatus(server_->Pid(), "Threads");
    for (auto end = std::chrono::steady_clock::now() + within;
         threads > threads_before && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(100ms);
      threads = ProcStatus(server_->Pid(), "Threads");
    }
    return threads;
  };
  const long threads_loaded = threads_settle(20s);
  EXPECT_LE(threads_loaded, threads_before) << "threads " << threads_before << " -> " << threads_loaded;

  idle.clear();
  slow.clear();
  EXPECT_LE(threads_settle(20s), threads_before);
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
