#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include "httpx/body.hpp"
#include "httpx/client.hpp"
#include "httpx/server.hpp"
#include "platform/cancel.hpp"
#include "testkit/result.hpp"

namespace tavro::httpx {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// How long a test waits for something it is sure will happen: far past what
// a loaded machine needs, so that only a real fault runs into it.
constexpr auto kPatience = 60s;

// A server on 127.0.0.1 with a free port, serving on its own thread.
class Running {
 public:
  explicit Running(Handler h, ServerOptions options = {}, StreamedBodies streamed = {}) {
    auto s = Server::Bind("127.0.0.1", 0, options);
    if (!s) ADD_FAILURE() << s.error().Text();
    server = std::move(*s);
    serving = std::thread(
        [this, h = std::move(h), streamed = std::move(streamed)] { served = server->Serve(h, streamed); });
  }
  ~Running() {
    server->Close();
    serving.join();
    EXPECT_THAT(served, testkit::IsOk());
  }
  Client MakeClient(ClientOptions o = {}) const { return Client("127.0.0.1", server->Port(), o); }

  std::unique_ptr<Server> server;
  std::thread serving;
  Result<void> served;
};

// A bare TCP connection, for what the client will not do: stall half-way,
// or keep an idle connection open.
class RawConn {
 public:
  // A receive buffer of `receive_bytes` (0: the system's), set before the
  // connection so that the window the server sees stays that small.
  explicit RawConn(int port, int receive_bytes = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receive_bytes > 0) {
      EXPECT_EQ(::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_bytes, sizeof receive_bytes), 0);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~RawConn() { ::close(fd_); }
  int fd() const { return fd_; }
  void Send(std::string_view s) {
    ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
  }
  // Reads until the server closes the connection or `limit` passes; true
  // when it closed.
  bool ReadUntilClosed(std::chrono::milliseconds limit, std::string* got = nullptr) {
    std::string kept;
    return Read(limit, got ? *got : kept, [](const std::string&) { return false; }) == Ended::kClosed;
  }
  // Reads until what came holds `want` (true), the server closes the
  // connection or `limit` passes; what came is appended to `got`.
  bool ReadUntilSeen(std::string_view want, std::chrono::milliseconds limit, std::string& got) {
    return Read(limit, got, [&](const std::string& in) { return in.find(want) != std::string::npos; }) ==
           Ended::kSeen;
  }

 private:
  enum class Ended { kSeen, kClosed, kTimedOut };
  template <class Seen>
  Ended Read(std::chrono::milliseconds limit, std::string& got, const Seen& seen) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (seen(got)) return Ended::kSeen;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) return Ended::kTimedOut;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return Ended::kTimedOut;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return Ended::kClosed;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }

  int fd_;
};

TEST(Server, RequestAndReplyRoundTrip) {
  std::mutex mu;
  Request seen;
  Running srv([&](Request& r, Response& w) {
    {
      std::lock_guard lock(mu);
      seen = r;
    }
    w.status = 201;
    w.headers.emplace("Set-Cookie", "a=1");
    w.headers.emplace("Set-Cookie", "b=2");
    w.SetHeader("Content-Type", "application/json; charset=utf-8");
    w.SetHeader("X-Injected", "ok\r\nX-Evil: 1");
    w.body = R"({"ok":true})";
  });
  Headers h{{"X-Tavro-Upload", "1"}, {"REMOTE_ADDR", "9.9.9.9"}, {"Content-Type", "application/json"}};
  auto res = srv.MakeClient().Do("POST", "/api/a%20b%2Fc?x=1&y=two+words&x=%E2%82%B5&bad=%zz", h, "payload");
  ASSERT_THAT(res, testkit::IsOk());
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, R"({"ok":true})");
  EXPECT_EQ(res->Header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(res->headers.count("Set-Cookie"), 2u);
  EXPECT_EQ(res->Header("X-Injected"), "ok  X-Evil: 1");
  EXPECT_FALSE(res->headers.contains("X-Evil"));

  std::lock_guard lock(mu);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/a%20b%2Fc?x=1&y=two+words&x=%E2%82%B5&bad=%zz");
  EXPECT_EQ(seen.path, "/api/a b/c");
  const std::vector<std::pair<std::string, std::string>> query{
      {"x", "1"}, {"y", "two words"}, {"x", "\xE2\x82\xB5"}};
  EXPECT_EQ(seen.query, query);
  EXPECT_EQ(seen.Header("x-tavro-upload"), "1");
  EXPECT_EQ(seen.body, "payload");
  EXPECT_EQ(seen.remote_addr, "127.0.0.1");
  EXPECT_GT(seen.remote_port, 0);
  EXPECT_NE(seen.remote_port, srv.server->Port());
  // The library's pseudo-headers, and a client posing as them, never reach
  // a handler.
  for (const char* name : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"})
    EXPECT_FALSE(seen.HasHeader(name)) << name;
}

TEST(Server, HandlersOwnTheirReplies) {
  std::atomic<int> heads = 0;
  Running srv([&](Request& r, Response& w) {
    if (r.method == "HEAD") ++heads;
    if (r.path == "/throw") throw std::runtime_error("boom");
    w.SetHeader("Content-Type", "application/json");
    w.body = std::string(2000, 'x');
  });
  Client c = srv.MakeClient();

  auto head = c.Do("HEAD", "/api/health");
  ASSERT_THAT(head, testkit::IsOk());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(heads, 1);
  RawConn raw(srv.server->Port());
  raw.Send("HEAD / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  std::string wire;
  EXPECT_TRUE(raw.ReadUntilClosed(2s, &wire));
  EXPECT_THAT(wire, HasSubstr("Content-Length: 2000\r\n"));
  EXPECT_THAT(wire, ::testing::EndsWith("\r\n\r\n"));  // headers only

  // No slicing by Range, no compression behind the handler's back.
  auto full = c.Do("GET", "/x", {{"Range", "bytes=0-2"}, {"Accept-Encoding", "gzip, br"}});
  ASSERT_THAT(full, testkit::IsOk());
  EXPECT_EQ(full->status, 200);
  EXPECT_EQ(full->body.size(), 2000u);
  EXPECT_EQ(full->Header("Content-Encoding"), "");

  auto thrown = c.Do("GET", "/throw");
  ASSERT_THAT(thrown, testkit::IsOk());
  EXPECT_EQ(thrown->status, 500);
  EXPECT_EQ(thrown->body, "Internal Server Error");
  auto after = c.Do("GET", "/x");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);

  auto bad = c.Do("GET", "/a%zz");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST(Server, StreamsAndReportsAbortedStreamsAsBroken) {
  Running srv([&](Request& r, Response& w) {
    const bool fail = r.path == "/fail";
    w.SetHeader("Content-Type", "text/csv");
    w.stream = [fail](const Sink& out) -> Result<void> {
      for (int i = 0; i < 100; ++i)
        if (!out("row " + std::to_string(i) + "\n")) return Fail("client gone");
      if (fail) return Fail("database went away");
      return {};
    };
  });
  Client c = srv.MakeClient();
  auto ok = c.Do("GET", "/ok");
  ASSERT_THAT(ok, testkit::IsOk());
  EXPECT_EQ(ok->Header("Content-Type"), "text/csv");
  EXPECT_EQ(ok->Header("Transfer-Encoding"), "chunked");
  EXPECT_THAT(ok->body, StartsWith("row 0\nrow 1\n"));
  EXPECT_THAT(ok->body, HasSubstr("row 99\n"));

  auto broken = c.Do("GET", "/fail");
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().Text(), HasSubstr("GET http://127.0.0.1:"));
}

// A stream of a length declared beforehand goes out as a plain body of that
// length; one writing more or less than it is cut off, never answered as if
// whole.
TEST(Server, AStreamOfDeclaredLengthGoesOutWithThatLength) {
  Running srv([&](Request& r, Response& w) {
    const std::string body(3000, 'x');
    const std::size_t declared = r.path == "/short" ? 3001 : r.path == "/long" ? 2999 : 3000;
    w.SetHeader("Content-Type", "application/json");
    w.SetHeader("Content-Length", std::to_string(declared));
    w.stream = [body](const Sink& out) -> Result<void> {
      if (!out(std::string_view(body).substr(0, 1000)) || !out(std::string_view(body).substr(1000)))
        return Fail("client gone");
      return {};
    };
  });
  Client c = srv.MakeClient();
  auto ok = c.Do("GET", "/ok");
  ASSERT_THAT(ok, testkit::IsOk());
  EXPECT_EQ(ok->body, std::string(3000, 'x'));
  EXPECT_EQ(ok->Header("Content-Length"), "3000");
  EXPECT_EQ(ok->Header("Transfer-Encoding"), "");
  EXPECT_EQ(ok->Header("Content-Type"), "application/json");

  auto head = c.Do("HEAD", "/ok");
  ASSERT_THAT(head, testkit::IsOk());
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->Header("Content-Length"), "3000");

  const std::pair<const char*, std::size_t> cut[] = {{"/short", 3001}, {"/long", 2999}};
  for (const auto& [path, declared] : cut) {
    RawConn raw(srv.server->Port());
    raw.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got;
    EXPECT_TRUE(raw.ReadUntilClosed(kPatience, &got)) << path;
    const std::size_t head_end = got.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << path << ": " << got;
    EXPECT_THAT(got.substr(0, head_end), HasSubstr("Content-Length: " + std::to_string(declared))) << path;
    EXPECT_LT(got.size() - head_end - 4, declared) << path;  // cut before its length
  }
}

TEST(Server, AfterSentRunsOnceTheReplyIsOut) {
  std::promise<void> ran;
  std::atomic<int> calls = 0;
  Running srv([&](Request&, Response& w) {
    w.body = "bye";
    w.after_sent = [&] {
      if (++calls == 1) ran.set_value();
    };
  });
  auto res = srv.MakeClient().Do("POST", "/api/system/lan-mode", {}, "{}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "bye");
  EXPECT_EQ(ran.get_future().wait_for(2s), std::future_status::ready);
  srv.server->Close();
  EXPECT_EQ(calls, 1);
}

TEST(Server, BodiesPastOneMebibyteAreTheHandlersBusinessUpToTheCap) {
  ServerOptions o;
  o.max_body_bytes = 3 << 20;
  Running srv([&](Request& r, Response& w) { w.body = std::to_string(r.body.size()); }, o);
  Client c = srv.MakeClient();
  auto two = c.Do("POST", "/upload", {}, std::string(2 << 20, 'b'));
  ASSERT_THAT(two, testkit::IsOk());
  EXPECT_EQ(two->body, std::to_string(2 << 20));
  auto four = c.Do("POST", "/upload", {}, std::string(4 << 20, 'b'));
  // Refused before the handler; the server may hang up while it is sent.
  if (four) {
    EXPECT_EQ(four->status, 413);
  }
}

// Bytes that show a piece out of place.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

std::string Chunked(const std::string& body, std::size_t piece) {
  std::string out;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// POST /up streams its body, at most 8 MiB of it, past the 1 MiB held in
// memory; every other route keeps the whole body and its limit.
class Streamed : public ::testing::Test {
 protected:
  static ServerOptions Options() {
    ServerOptions o;
    o.max_body_bytes = 1 << 20;
    return o;
  }
  void Handle(Request& r, Response& w) {
    if (r.path != "/up") {
      w.body = "whole " + std::to_string(r.body.size());
      return;
    }
    if (!r.body.empty()) {
      w.body = "held in memory";
      return;
    }
    if (r.HasHeader("X-Skip")) {
      w.body = "skipped";
      return;
    }
    const BodyFn read = BodyOf(r);
    std::string got;
    char buf[65536];
    for (;;) {
      auto n = read(buf, sizeof buf);
      if (!n) {
        w.status = 400;
        w.body = n.error().Is(ErrBodyTooLarge) ? "too large" : "broken";
        std::lock_guard lock(mu_);
        failures_.push_back(n.error().Text());
        cv_.notify_all();
        return;
      }
      if (*n == 0) break;
      got.append(buf, *n);
    }
    w.body = got == Pattern(got.size()) ? "read " + std::to_string(got.size()) : "scrambled";
  }
  // The failures the handler has seen, once there are `n` of them.
  std::vector<std::string> Failures(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kPatience, [&] { return failures_.size() >= n; });
    return failures_;
  }
  static std::string Head(const std::string& path, const std::string& framing,
                          const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\n" + framing + "\r\n" + extra + "\r\n";
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> failures_;
  Running srv_{[this](Request& r, Response& w) { Handle(r, w); }, Options(),
               [](std::string_view method, std::string_view path) -> std::optional<std::uint64_t> {
                 if (method == "POST" && path == "/up") return 8 << 20;
                 return std::nullopt;
               }};
};

TEST_F(Streamed, BodiesPastTheMemoryLimitReachTheHandlerAsTheyArrive) {
  const std::string body = Pattern(3 << 20);
  const std::string next = "GET /x HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::string wire;
    std::size_t size;
  };
  const Case cases[] = {
      {"by length", Head("/up", "Content-Length: " + std::to_string(body.size())) + body, body.size()},
      {"chunked", Head("/up", "Transfer-Encoding: chunked") + Chunked(body, 100000), body.size()},
      {"exactly the limit", Head("/up", "Content-Length: " + std::to_string(8 << 20)) + Pattern(8 << 20),
       8 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request after it on the same connection is read intact: the body
    // was taken to its end and no further.
    RawConn conn(srv_.server->Port());
    std::thread sending([&] { conn.Send(c.wire + next); });
    std::string got;
    EXPECT_TRUE(conn.ReadUntilClosed(kPatience, &got));
    sending.join();
    EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(got, HasSubstr("\r\n\r\nread " + std::to_string(c.size) + "HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(got, ::testing::EndsWith("whole 0"));
  }
  // Other routes keep their limit.
  auto whole = srv_.MakeClient().Do("POST", "/other", {}, std::string(2 << 20, 'x'));
  if (whole) {
    EXPECT_EQ(whole->status, 413);
  }
}

TEST_F(Streamed, ABodyPastTheLimitOrCutShortFailsTheRead) {
  // Past the limit by its declared length: refused before any of it is
  // read, and the client gets the reply although it is still sending.
  // Each client's bytes are made before it connects: on a loaded machine
  // making megabytes takes seconds, which the server rightly counts
  // against the head's time limit.
  const std::string past = Head("/up", "Content-Length: " + std::to_string((8 << 20) + 1)) + Pattern(1 << 20);
  RawConn declared(srv_.server->Port());
  declared.Send(past);
  std::string got;
  EXPECT_TRUE(declared.ReadUntilClosed(kPatience, &got));
  EXPECT_THAT(got, StartsWith("HTTP/1.1 400 "));
  EXPECT_THAT(got, HasSubstr("Connection: close\r\n"));
  EXPECT_THAT(got, ::testing::EndsWith("too large"));

  // Past it in chunks: the read fails on the chunk that crosses it.
  const std::string wire = Head("/up", "Transfer-Encoding: chunked") + Chunked(Pattern(9 << 20), 1 << 20);
  RawConn chunked(srv_.server->Port());
  std::thread sending([&] { (void)::send(chunked.fd(), wire.data(), wire.size(), MSG_NOSIGNAL); });
  got.clear();
  EXPECT_TRUE(chunked.ReadUntilClosed(kPatience, &got));
  sending.join();
  EXPECT_THAT(got, ::testing::EndsWith("too large"));

  // A handler that leaves the body unread still answers, and the
  // connection is not used again.
  RawConn skipped(srv_.server->Port());
  skipped.Send(Head("/up", "Content-Length: 5000", "X-Skip: 1\r\n") + "abc");
  got.clear();
  EXPECT_TRUE(skipped.ReadUntilClosed(kPatience, &got));
  EXPECT_THAT(got, ::testing::EndsWith("skipped"));

  // A client that stops midway fails the read; the server goes on.
  {
    RawConn cut(srv_.server->Port());
    cut.Send(Head("/up", "Content-Length: 100000") + Pattern(1000));
  }
  const std::vector<std::string> failures = Failures(3);
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0], "request body too large");
  EXPECT_EQ(failures[1], "request body too large");
  EXPECT_EQ(failures[2], "request body: cut short");
  auto after = srv_.MakeClient().Do("GET", "/x");
  ASSERT_THAT(after, testkit::IsOk());
  EXPECT_EQ(after->body, "whole 0");
}

TEST(Server, ShutdownLetsActiveRequestsFinishAndClosesIdleOnes) {
  std::latch entered(1);
  Running srv([&](Request&, Response& w) {
    entered.count_down();
    std::this_thread::sleep_for(300ms);
    w.body = "done";
  });
  RawConn idle(srv.server->Port());
  auto slow = std::async(std::launch::async, [&] { return srv.MakeClient().Do("GET", "/slow"); });
  entered.wait();  // the request is in the handler

  const auto start = std::chrono::steady_clock::now();
  auto r = srv.server->Shutdown(5s);
  EXPECT_THAT(r, testkit::IsOk());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  auto res = slow.get();
  ASSERT_THAT(res, testkit::IsOk());
  EXPECT_EQ(res->body, "done");
  EXPECT_TRUE(idle.ReadUntilClosed(100ms));
  // The port is no longer served.
  EXPECT_FALSE(Client("127.0.0.1", srv.server->Port(), {.timeout = 1s}).Do("GET", "/"));
}

TEST(Server, ShutdownPastTheGraceClosesHard) {
  std::latch entered(1);
  Running srv([&](Request&, Response& w) {
    entered.count_down();
    std::this_thread::sleep_for(700ms);
    w.body = "too late";
  });
  auto slow = std::async(std::launch::async, [&] { return srv.MakeClient().Do("GET", "/slow"); });
  entered.wait();  // the request is in the handler
  auto r = srv.server->Shutdown(100ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrShutdownTimedOut));
  EXPECT_EQ(r.error().Text(), "graceful shutdown timed out");
  // The handler has returned by now, and its reply was not delivered.
  EXPECT_FALSE(slow.get());
}

// This process's threads.
long ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Threads:")) return std::stol(line.substr(8));
  return -1;
}

// Until this process has at most `most` threads, or kPatience passes.
long ThreadsSettle(long most) {
  long now = ThreadCount();
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       now > most && std::chrono::steady_clock::now() < end; now = ThreadCount())
    std::this_thread::sleep_for(50ms);
  return now;
}

// More requests at once than max_active: the rest wait for a turn, the
// server never has more than one thread beside its handlers, those made
// for the burst end once it is over, and the next burst is served as well.
// Each reply is streamed and larger than the socket takes at once, so that
// a handler goes on only while a thread is free for the I/O: a thread that
// had ended but still counted as there would leave none.
TEST(Server, PastMaxActiveRequestsWaitTheirTurnAndTheThreadsMadeForThemEnd) {
  ServerOptions o;
  o.max_active = 2;
  std::atomic<int> running = 0, most_running = 0;
  std::atomic<long> most_threads = 0;
  const auto raise = [](auto& most, auto now) {
    for (auto seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
  };
  const std::string reply = Pattern(4 << 20);
  Running srv(
      [&](Request&, Response& w) {
        raise(most_running, ++running);
        raise(most_threads, ThreadCount());
        w.stream = [&](const Sink& sink) -> Result<void> {
          for (std::size_t at = 0; at < reply.size(); at += 65536)
            if (!sink(std::string_view(reply).substr(at, 65536))) return Fail("client gone");
          --running;
          return {};
        };
      },
      o);
  const long before = ThreadCount();
  for (int burst = 0; burst < 2; ++burst) {
    SCOPED_TRACE(burst);
    std::vector<std::unique_ptr<RawConn>> conns;
    for (int i = 0; i < 6; ++i) conns.push_back(std::make_unique<RawConn>(srv.server->Port()));
    // Read all at once: a handler holds its turn until its reply is read.
    std::vector<std::future<std::string>> replies;
    for (auto& c : conns)
      replies.push_back(std::async(std::launch::async, [&c] {
        std::string got;
        EXPECT_TRUE(c->ReadUntilClosed(kPatience, &got));
        return got;
      }));
    const long with_readers = ThreadCount();
    most_threads = 0;
    for (auto& c : conns) c->Send("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    for (auto& r : replies) {
      const std::string got = r.get();
      const std::size_t body = got.find("\r\n\r\n");
      ASSERT_NE(body, std::string::npos);
      EXPECT_TRUE(got.substr(body + 4) == Chunked(reply, 65536));
    }
    EXPECT_LE(most_running.load(), 2);
    // At rest the server keeps the thread that serves; while handlers run,
    // it has one more than they take.
    EXPECT_LE(most_threads.load(), with_readers + o.max_active);
    EXPECT_LE(ThreadsSettle(before), before);
  }
}

// Every turn is taken by a handler that reads a streamed body arriving in
// two parts and streams a reply larger than the socket takes at once: both
// go on, on the thread kept free of handlers.
TEST(Server, StreamingGoesOnWhileEveryTurnIsTaken) {
  ServerOptions o;
  o.max_active = 1;
  std::promise<void> first_piece;
  const std::string reply = Pattern(8 << 20);
  Running srv(
      [&](Request& r, Response& w) {
        const BodyFn read = BodyOf(r);
        std::size_t total = 0;
        char buf[4096];
        for (;;) {
          auto n = read(buf, sizeof buf);
          if (!n || *n == 0) break;
          if (total == 0) first_piece.set_value();
          total += *n;
        }
        w.SetHeader("X-Read", std::to_string(total));
        w.stream = [&](const Sink& sink) -> Result<void> {
          for (std::size_t at = 0; at < reply.size(); at += 65536)
            if (!sink(std::string_view(reply).substr(at, 65536))) return Fail("client gone");
          return {};
        };
      },
      o,
      [](std::string_view, std::string_view path) -> std::optional<std::uint64_t> {
        if (path == "/up") return 1 << 20;
        return std::nullopt;
      });
  RawConn conn(srv.server->Port());
  conn.Send("POST /up HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 2000\r\n\r\n" +
            std::string(1000, 'a'));
  ASSERT_EQ(first_piece.get_future().wait_for(kPatience), std::future_status::ready);
  conn.Send(std::string(1000, 'b'));
  std::string got;
  EXPECT_TRUE(conn.ReadUntilClosed(kPatience, &got));
  EXPECT_THAT(got, HasSubstr("X-Read: 2000\r\n"));
  const std::size_t body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(got.substr(body + 4), Chunked(reply, 65536));
}

// A client that asks for a large reply (past what the sockets hold) and
// reads none of it holds its own connection only: with a single turn for
// handlers, another client is still answered, and the stalled reply ends
// its connection once it has made no progress for the stall limit, cut
// short.
TEST(Server, AReplyNobodyReadsHoldsItsConnectionNotATurn) {
  ServerOptions o;
  o.max_active = 1;
  o.write_stall_timeout = 300ms;
  const std::string big = Pattern(6 << 20);
  std::mutex mu;
  std::map<std::string, std::promise<void>> ended;  // by path: the reply is out, or its connection cut
  for (const char* path : {"/streamed", "/whole"}) ended[path];
  Running srv(
      [&](Request& r, Response& w) {
        if (r.path == "/health") {
          w.body = "ok";
          return;
        }
        w.after_sent = [&, path = r.path] {
          std::lock_guard lock(mu);
          ended.at(path).set_value();
        };
        if (r.path == "/whole") {
          w.body = big;
          return;
        }
        w.stream = [&](const Sink& sink) -> Result<void> {
          for (std::size_t at = 0; at < big.size(); at += 65536)
            if (!sink(std::string_view(big).substr(at, 65536))) return Fail("client gone");
          return {};
        };
      },
      o);
  Client c = srv.MakeClient();
  for (const char* path : {"/streamed", "/whole"}) {
    RawConn stalled(srv.server->Port(), 2048);
    stalled.Send(std::string("GET ") + path +
                 " HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    for (int i = 0; i < 3; ++i) {
      auto health = c.Do("GET", "/health");
      ASSERT_TRUE(health) << path << ": " << health.error().Text();
      EXPECT_EQ(health->body, "ok") << path;
    }
    std::future<void> cut;
    {
      std::lock_guard lock(mu);
      cut = ended.at(path).get_future();
    }
    ASSERT_EQ(cut.wait_for(kPatience), std::future_status::ready) << path;
    std::string got;
    EXPECT_TRUE(stalled.ReadUntilClosed(kPatience, &got)) << path;
    EXPECT_LT(got.size(), big.size()) << path;
    EXPECT_THAT(got, Not(HasSubstr("\r\n\r\nok"))) << path << ": the pipelined request was served";
  }
}

// A stream far past what a connection keeps for its client waits for the
// client rather than being kept whole: one that never reads ends it at the
// stall limit, with most of the stream never made.
TEST(Server, AStreamPastWhatIsKeptWaitsForItsClient) {
  ServerOptions o;
  o.write_stall_timeout = 300ms;
  constexpr std::size_t kWhole = std::size_t{256} << 20, kPiece = 65536;
  std::atomic<std::size_t> made{0};
  std::promise<bool> ended;
  Running srv(
      [&](Request&, Response& w) {
        w.stream = [&](const Sink& sink) -> Result<void> {
          const std::string piece(kPiece, 'x');
          for (std::size_t at = 0; at < kWhole; at += kPiece) {
            if (!sink(piece)) {
              ended.set_value(false);
              return Fail("client gone");
            }
            made += kPiece;
          }
          ended.set_value(true);
          return {};
        };
      },
      o);
  RawConn stalled(srv.server->Port(), 2048);
  stalled.Send("GET /export HTTP/1.1\r\nHost: x\r\n\r\n");
  auto done = ended.get_future();
  ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(done.get()) << "the whole stream was made for a client that took none of it";
  EXPECT_LT(made.load(), kWhole / 8);
}

TEST(Server, TimeAndSizeLimits) {
  ServerOptions o;
  o.read_header_timeout = 200ms;
  o.idle_timeout = 300ms;
  o.max_header_bytes = 4096;
  Running srv([&](Request&, Response& w) { w.body = "hi"; }, o);

  RawConn stalled(srv.server->Port());
  stalled.Send("GET / HTTP/1.1\r\nHost: localhost\r\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(stalled.ReadUntilClosed(2s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);

  RawConn kept(srv.server->Port());
  kept.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  std::string got;
  EXPECT_TRUE(kept.ReadUntilClosed(3s, &got));
  EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK\r\n"));

  RawConn bloated(srv.server->Port());
  std::string req = "GET / HTTP/1.1\r\nHost: localhost\r\n";
  for (int i = 0; i < 100; ++i) req += "X-Filler-" + std::to_string(i) + ": " + std::string(60, 'f') + "\r\n";
  bloated.Send(req + "\r\n");
  got.clear();
  EXPECT_TRUE(bloated.ReadUntilClosed(2s, &got));
  EXPECT_THAT(got, Not(HasSubstr("200 OK")));
}

// Without Content-Length or Transfer-Encoding a request has no body; the
// reply must not wait for the client to close the connection.
TEST(Server, RequestWithoutLengthHasNoBody) {
  ServerOptions o;
  o.idle_timeout = 300ms;
  Running srv([](Request& r, Response& w) { w.body = r.method + " [" + r.body + "]"; }, o);
  RawConn conn(srv.server->Port());
  conn.Send("POST /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  std::string got;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(conn.ReadUntilClosed(3s, &got));
  EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(got, HasSubstr("POST []"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Server, AtTheConnectionLimitTheLongestIdleGoesFirst) {
  ServerOptions o;
  o.max_connections = 3;
  Running srv([&](Request&, Response& w) { w.body = "hi"; }, o);
  const std::string get = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  RawConn oldest(srv.server->Port()), newer(srv.server->Port());
  for (RawConn* c : {&oldest, &newer}) {
    c->Send(get);
    std::string reply;
    while (!reply.ends_with("\r\n\r\nhi")) {
      pollfd p{c->fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 5000), 1);
      char buf[512];
      const ssize_t n = ::recv(c->fd(), buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  RawConn sending(srv.server->Port());
  sending.Send("GET / HTTP/1.1\r\n");  // inside its head
  std::this_thread::sleep_for(100ms);

  // A fourth connection is served, and the longest-idle one made room.
  RawConn fourth(srv.server->Port());
  fourth.Send(get);
  std::string got;
  fourth.Send("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(fourth.ReadUntilClosed(kPatience, &got));
  EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(oldest.ReadUntilClosed(2s));
  // The others are still there: the kept-alive one answers, and the one
  // inside its head finishes it.
  newer.Send("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  got.clear();
  EXPECT_TRUE(newer.ReadUntilClosed(kPatience, &got));
  EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK\r\n"));
  sending.Send("Host: localhost\r\nConnection: close\r\n\r\n");
  got.clear();
  EXPECT_TRUE(sending.ReadUntilClosed(kPatience, &got));
  EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK\r\n"));
}

// Heads the transport does not serve are answered by it and the connection
// closed; the others reach the handler.
TEST(Server, HeadsThatAreNotPlainHttpAreRefused) {
  ServerOptions o;
  o.max_body_bytes = 1000;
  Running srv([](Request&, Response& w) { w.body = "served"; }, o);
  const std::string ok = "POST /x HTTP/1.1\r\nHost: localhost\r\n";
  const struct {
    std::string head;
    int status;  // 200: served
  } cases[] = {
      {ok + "Content-Length: 0\r\n\r\n", 200},
      {"GET / HTTP/1.0\r\n\r\n", 200},
      {ok + "Content-Length: 0\r\nContent-Encoding: identity\r\n\r\n", 200},
      {ok + "Transfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", 200},
      {ok + "X-Empty:\r\nX-Tab: a\tb\r\nContent-Length: 0\r\n\r\n", 200},
      // Broken request lines.
      {"GET /  HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1 x\r\n\r\n", 400},
      {"GET\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\n\r\n", 400},
      {"GET /a\x01 HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\n\n", 400},
      {"GET / FTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET /" + std::string(8192, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"BREW / HTTP/1.1\r\n\r\n", 501},
      // Broken headers.
      {ok + "No colon\r\n\r\n", 400},
      {ok + "Bad Name: x\r\n\r\n", 400},
      {ok + "Space : x\r\n\r\n", 400},
      {ok + "X: a\rb\r\n\r\n", 400},
      {ok + std::string("X: a\0b\r\n\r\n", 10), 400},
      {ok + "X: bare\n\r\n", 400},
      {ok + "Host: other\r\n\r\n", 400},
      // Lengths and codings.
      {ok + "Content-Length: -5\r\n\r\n", 400},
      {ok + "Content-Length: +5\r\n\r\n", 400},
      {ok + "Content-Length: 5, 5\r\n\r\n", 400},
      {ok + "Content-Length:\r\n\r\n", 400},
      {ok + "Content-Length: 0x10\r\n\r\n", 400},
      {ok + "Content-Length: 1\r\nContent-Length: 1\r\n\r\n", 400},
      {ok + "Content-Length: 1001\r\n\r\n", 413},
      {ok + "Content-Length: 99999999999999999999999999\r\n\r\n", 400},
      {ok + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
      {ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {ok + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {ok + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {ok + "Content-Encoding: gzip\r\nContent-Length: 10\r\n\r\n", 415},
      {ok + "Content-Encoding: identity\r\nContent-Encoding: br\r\n\r\n", 415},
      // Chunked bodies.
      {ok + "Transfer-Encoding: chunked\r\n\r\n1;a=b\r\nx\r\n0\r\nTrailer: t\r\n\r\n", 200},
      {ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {ok + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}XX", 400},
      {ok + "Transfer-Encoding: chunked\r\n\r\n3e9\r\n", 413},
  };
  for (const auto& c : cases) {
    RawConn conn(srv.server->Port());
    conn.Send(c.head);
    if (c.status == 200) conn.Send("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    std::string got;
    EXPECT_TRUE(conn.ReadUntilClosed(kPatience, &got)) << c.head.substr(0, 200);
    EXPECT_THAT(got, StartsWith("HTTP/1.1 " + std::to_string(c.status) + " ")) << c.head.substr(0, 200);
    if (c.status != 200) {
      EXPECT_THAT(got, HasSubstr("\r\nConnection: close\r\n")) << c.head.substr(0, 200);
      EXPECT_THAT(got, HasSubstr("\r\nX-Content-Type-Options: nosniff\r\n")) << c.head.substr(0, 200);
    }
  }
}

TEST(Server, PipelinedRequestsAreEachAnswered) {
  Running srv([&](Request& r, Response& w) { w.body = r.path; });
  RawConn c(srv.server->Port());
  c.Send(
      "GET /a HTTP/1.1\r\nHost: localhost\r\n\r\nGET /b HTTP/1.1\r\nHost: localhost\r\n\r\n"
      "\r\nGET /c HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  std::string got;
  EXPECT_TRUE(c.ReadUntilClosed(kPatience, &got));
  const auto a = got.find("\r\n\r\n/a"), b = got.find("\r\n\r\n/b"), cc = got.find("\r\n\r\n/c");
  ASSERT_NE(a, std::string::npos) << got;
  ASSERT_NE(b, std::string::npos) << got;
  ASSERT_NE(cc, std::string::npos) << got;
  EXPECT_LT(a, b);
  EXPECT_LT(b, cc);
}

// A kept-alive connection's next request lands first in a few bytes of its
// own and the rest is taken after them: a head cut anywhere in between, a
// body, and a request pipelined behind it all come through whole.
TEST(Server, AKeptConnectionsNextRequestsArriveWhole) {
  Running srv([&](Request& r, Response& w) { w.body = "<" + r.path + ":" + r.body + ">"; });
  const std::string body(3000, 'b');
  const std::string post = "POST /b HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3000\r\n\r\n" + body;
  const struct {
    std::string next;
    std::string answer;
  } cases[] = {
      {post, "</b:" + body + ">"},
      {"\r\n\r\n" + post, "</b:" + body + ">"},
      {"GET /b HTTP/1.1\r\nHost: localhost\r\n\r\n", "</b:>"},
  };
  for (const auto& c : cases) {
    RawConn conn(srv.server->Port());
    conn.Send("GET /a HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::string got;
    ASSERT_TRUE(conn.ReadUntilSeen("</a:>", kPatience, got));
    conn.Send(c.next + "GET /c HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(conn.ReadUntilClosed(kPatience, &got));
    const auto b = got.find(c.answer), cc = got.find("</c:>");
    EXPECT_NE(b, std::string::npos) << c.next.substr(0, 60);
    EXPECT_NE(cc, std::string::npos) << c.next.substr(0, 60);
    EXPECT_LT(b, cc) << c.next.substr(0, 60);
  }
}

TEST(Server, BindFailureSaysWhy) {
  auto first = Server::Bind("127.0.0.1", 0);
  ASSERT_TRUE(first);
  const int port = (*first)->Port();
  auto second = Server::Bind("127.0.0.1", port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(),
            "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use");
}

TEST(Client, SendsNoContentTypeOfItsOwn) {
  Running srv([&](Request& r, Response& w) {
    w.body = r.HasHeader("Content-Type") ? r.Header("Content-Type") : "none";
  });
  auto bare = srv.MakeClient().Do("POST", "/api/auth/logout", {}, "{}");
  ASSERT_THAT(bare, testkit::IsOk());
  EXPECT_EQ(bare->body, "none");
  auto json = srv.MakeClient().Do("POST", "/api/auth/logout",
                                  {{"Content-Type", "APPLICATION/JSON; charset=utf-8"}}, "{}");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->body, "APPLICATION/JSON; charset=utf-8");
}

TEST(Client, BodyCapAndTimeout) {
  Running srv([&](Request& r, Response& w) {
    if (r.path == "/slow") std::this_thread::sleep_for(3s);
    w.body = std::string(100, 'x');
  });
  auto capped = srv.MakeClient({.max_body_bytes = 99}).Do("GET", "/");
  ASSERT_FALSE(capped);
  EXPECT_THAT(capped.error().Text(), HasSubstr("reply body longer than 99 bytes"));
  EXPECT_TRUE(srv.MakeClient({.max_body_bytes = 100}).Do("GET", "/"));

  const auto start = std::chrono::steady_clock::now();
  auto late = srv.MakeClient({.timeout = 200ms}).Do("GET", "/slow");
  ASSERT_FALSE(late);
  EXPECT_THAT(late.error().Text(), HasSubstr("timed out"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // the handler sleeps far longer

  EXPECT_FALSE(srv.MakeClient().Do("GET", "/x\r\nEvil: 1"));
  EXPECT_FALSE(srv.MakeClient().Do("GET", "/", {{"X", "a\r\nEvil: 1"}}));
}

// A listener that answers every connection with `reply` as it is, once
// the request's head is in, and closes it.
class CannedPeer {
 public:
  explicit CannedPeer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    serving_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      // The head, then as much body as it declares.
      const auto whole = [&] {
        const std::size_t end = got.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        const std::size_t at = got.find("Content-Length: ");
        const std::size_t length = at < end ? std::stoul(got.substr(at + 16)) : 0;
        return got.size() >= end + 4 + length;
      };
      while (!whole()) {
        const auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      request_ = got;
      (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  ~CannedPeer() {
    Stop();
    ::close(fd_);
  }
  int Port() const { return port_; }
  // The request as it came, once the exchange is over.
  std::string Request() {
    Stop();
    return request_;
  }

 private:
  void Stop() {
    ::shutdown(fd_, SHUT_RDWR);  // ends an accept still waiting
    if (serving_.joinable()) serving_.join();
  }

  std::string reply_, request_;
  int fd_ = -1, port_ = 0;
  std::thread serving_;
};

TEST(Client, SaysWhereTheExchangeFailed) {
  const struct {
    const char* reply;
    const char* error;  // "" for a reply taken
    const char* body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhi", "reading the reply failed", ""},
      {"", "reading the reply failed", ""},
      {"NOT HTTP\r\n\r\n", "reading the reply failed", ""},
      {"HTTP/1.1 200 OK\r\n\r\nuntil the close", "", "until the close"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", "", "hi"},
  };
  for (const auto& c : cases) {
    CannedPeer peer(c.reply);
    auto r = Client("127.0.0.1", peer.Port()).Do("GET", "/x");
    if (*c.error) {
      ASSERT_FALSE(r) << c.reply;
      EXPECT_EQ(r.error().Text(), "GET http://127.0.0.1:" + std::to_string(peer.Port()) + "/x: " + c.error);
    } else {
      ASSERT_THAT(r, testkit::IsOk());
      EXPECT_EQ(r->body, c.body);
    }
  }
  // A port nobody listens on.
  int port = 0;
  { port = CannedPeer("").Port(); }
  auto none = Client("127.0.0.1", port).Do("GET", "/");
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Text(), HasSubstr(": could not connect"));
}

TEST(Client, SendsTheCallersHeadersAndFramesItsBody) {
  CannedPeer peer("HTTP/1.1 204 No Content\r\nX-Y: 1\r\nX-Y: 2\r\n\r\n");
  auto r = Client("127.0.0.1", peer.Port()).Do("POST", "/p?q=1", {{"X-A", "b"}}, "hello");
  ASSERT_THAT(r, testkit::IsOk());
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->headers.count("x-y"), 2u);
  EXPECT_EQ(peer.Request(),
            "POST /p?q=1 HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nContent-Length: 5\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(peer.Port()) + "\r\nUser-Agent: tavro\r\nX-A: b\r\n\r\nhello");
}

TEST(Client, AStopRequestEndsTheExchangeAtOnce) {
  std::promise<void> arrived;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Running srv([&](Request&, Response& w) {
    arrived.set_value();
    released.wait();
    w.body = "late";
  });
  std::stop_source stop;
  std::jthread stopper([&, seen = arrived.get_future()]() mutable {
    seen.wait();
    stop.request_stop();
  });
  auto r = srv.MakeClient({.timeout = 60s, .stop = stop.get_token()}).Do("GET", "/");
  release.set_value();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(platform::ErrCancelled)) << r.error().Text();
}

}  // namespace
}  // namespace tavro::httpx
