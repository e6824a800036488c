// One connection, from its first byte to its close (Session), and the
// request on its way through its handler.
//
// Who runs what:
// - The connection's strand: every read of a head or a whole body, the
//   time-outs, the transport's own answers, the write of a reply whose
//   bytes are all known, and the close. Only the strand touches the socket.
// - Handler work (threads.hpp), off the strand: the handler itself, and
//   for a streamed body each read, which it hands to the strand and waits
//   for (Await), so a handler may block and stream as it likes while the
//   thread kept free keeps the I/O going.
// A reply is the connection's once its handler has made it: what the
// client does not take at once is kept with the connection and written on
// its strand as the client reads (Flush), so a client that reads slowly,
// or not at all, holds its own connection and never a handler's turn. A
// streamed reply's bytes are handed over as the handler makes them (Put),
// without waiting for the client, up to kMostKept of them. A write that
// makes no progress for the server's write_stall_timeout ends the
// connection.
// Both run on the io context's threads, and a request usually stays on the
// thread that read it: its handler is queued behind the strand's work on
// that thread, and the reply, handed back to the strand from there, is
// started on it at once.
//
// Beast's parser enforces the head and body limits and reads lengths and
// chunks strictly; Checked() below refuses what it lets through but we do
// not serve: a second Host or Content-Length, a transfer coding other than
// chunked, a packed body, another HTTP version, an unknown method, an
// overlong target.
#include "httpx/session.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "httpx/server_impl.hpp"
#include "httpx/target.hpp"
#include "httpx/wire.hpp"
#include "logging/logging.hpp"

namespace tavro::httpx {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Steady = std::chrono::steady_clock;
using TimePoint = Steady::time_point;
using Phase = Registry::Phase;
using wire::EqualFold;
using wire::IsToken;

// Requests served on one connection before it is closed.
constexpr std::size_t kMaxRequestsPerConnection = 1000;
// How long a connection that is being closed reads and drops what the
// client still sends, so that closing with unread bytes does not reset the
// connection before the client has its answer.
constexpr auto kClosingLinger = std::chrono::seconds(2);
// The server's own answers are small; this bounds a peer that never reads.
constexpr auto kOwnAnswerTime = std::chrono::seconds(10);
// A body is read this much at a time (the parser would read 512 bytes, the
// least it asks of a buffer that has not grown, and an 8 MiB upload would
// take 16,384 reads).
constexpr std::size_t kBodyRead = std::size_t{64} << 10;
// A streamed reply's bytes kept for a slow client past this make its
// handler wait for the client to take them (a backup's download is far
// larger than any list).
constexpr std::size_t kMostKept = std::size_t{8} << 20;
// A request target longer than this is answered 414.
constexpr std::size_t kMaxTarget = 8192;

using Head = http::request_parser<http::empty_body>;
using WholeParser = http::request_parser<http::string_body>;  // a body read whole
using BodyParser = http::request_parser<http::buffer_body>;   // a body streamed to its handler

// A failure of the connection rather than of what was sent on it: the
// client went away or took too long, or the server closed it.
bool Gone(error_code ec) {
  if (!ec) return false;
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec.category() == asio::error::get_system_category() ||
         ec.category() == asio::error::get_misc_category();
}

// 0 when a head the parser accepted may be served, else the status of the
// transport's own answer.
int Checked(const Head& parser) {
  const auto& h = parser.get();
  const unsigned version = h.version();
  if (version != 10 && version != 11) return 505;
  if (h.target().size() > kMaxTarget) return 414;
  const auto count = [&](http::field f) { return h.count(f); };
  if (count(http::field::host) > 1 || count(http::field::content_length) > 1) return 400;
  // One length, as a plain number (the parser also takes lists of it).
  if (const auto it = h.find(http::field::content_length); it != h.end()) {
    const std::string_view v = it->value();
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return 400;
  }
  const std::size_t codings = count(http::field::transfer_encoding);
  if (codings > 1) return 400;
  if (codings == 1 && version == 10) return 400;  // HTTP/1.0 has no chunked bodies
  for (const auto& f : h) {
    if (!IsToken(f.name_string())) return 400;
  }
  static constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};
  const std::string_view method = h.method_string();
  if (std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods)) return 501;
  if (codings == 1 && !EqualFold(h[http::field::transfer_encoding], "chunked")) return 501;
  const auto codings_of_body = h.equal_range(http::field::content_encoding);
  for (auto it = codings_of_body.first; it != codings_of_body.second; ++it)
    if (!EqualFold(it->value(), "identity")) return 415;
  return 0;
}

// Allocates a connection's operations to their size (see Session::Timed).
// With the default allocator the io context hands out blocks it recycles,
// sized for the largest operation its thread ran.
template <class T>
struct SizedAllocator {
  using value_type = T;
  SizedAllocator() = default;
  template <class U>
  SizedAllocator(const SizedAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
  template <class U>
  bool operator==(const SizedAllocator<U>&) const noexcept {
    return true;
  }
};

std::string AddressText(const tcp::endpoint& e) {
  auto a = e.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

}  // namespace

// One connection. Its asynchronous work runs on its strand; a request's
// handler runs off it and reaches the connection only by handing it its
// reply, or through Await.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl& s, tcp::socket sock)
      : s_(s), socket_(std::move(sock)), timer_(socket_.get_executor()) {}
  ~Session() {
    s_.ConnectionClosed();
    s_.registry.Remove(place_);
  }

  void Start() {
    const bool open = s_.registry.Add(place_, weak_from_this());
    asio::dispatch(socket_.get_executor(), [self = shared_from_this(), open] {
      if (!open) return self->Close();
      error_code ec;
      // A handler's streamed reads and writes take what is there at once
      // (ReadBody, Write): those of its own must not wait.
      self->socket_.non_blocking(true, ec);
      const tcp::endpoint peer = self->socket_.remote_endpoint(ec);
      if (!ec) {
        self->remote_port_ = peer.port();
        self->remote_ip_ = AddressText(peer);
      }
      self->request_start_ = Steady::now();
      self->ReadHead();
    });
  }
  // Closes the connection from any thread: its pending reads and writes
  // end with an error.
  void Abort() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->Shut(); });
  }

 private:
  // --- On the strand ------------------------------------------------------

  // False when shutdown began meanwhile: the connection is to close.
  bool Move(Phase p) { return s_.registry.Move(place_, p); }

  void Close() {
    s_.registry.Leave(place_);
    Shut();
  }
  // Pending reads and writes end with an error, and the timer lets go.
  void Shut() {
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    timer_.cancel();
    timer_set_ = false;
    deadline_ = TimePoint::max();
  }

  // Starts `op`, given its completion handler, to be done by `at`: past
  // that the connection is closed, and the operation ends with an error.
  // The limit holds only while the operation is under way (a handler's own
  // time is not limited), so `done` runs once it is lifted.
  template <class Op, class Done>
  void Timed(TimePoint at, Op op, Done done) {
    Limit(at);
    // Allocated to its size: a connection waiting for its next request
    // would otherwise hold a block sized for the largest operation a
    // thread ran, for as long as it waits.
    op(asio::bind_allocator(SizedAllocator<void>(), [this, done = std::move(done)](auto... result) mutable {
      deadline_ = TimePoint::max();
      done(result...);
    }));
  }
  // One timer serves every limit: it is set again only for a limit sooner
  // than the one it waits for, and when it goes off it closes the
  // connection if the limit of the moment has passed, else waits on for
  // it (or stops, when none is set).
  void Limit(TimePoint at) {
    deadline_ = at;
    if (timer_set_ && timer_at_ <= at) return;
    timer_set_ = true;
    timer_at_ = at;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec == asio::error::operation_aborted) return;  // set again, or shut
      self->timer_set_ = false;
      if (self->deadline_ == TimePoint::max()) return;
      if (Steady::now() < self->deadline_) return self->Limit(self->deadline_);
      self->Shut();
    });
  }

  // Blank lines between requests are allowed and skipped.
  void SkipBlankLines() {
    const auto data = buf_.data();
    const std::string_view text(static_cast<const char*>(data.data()), data.size());
    std::size_t skip = 0;
    while (text.compare(skip, 2, "\r\n") == 0) skip += 2;
    buf_.consume(skip);
  }

  // The parser takes HTTP/1.0 and 1.1 only: another version of the right
  // shape is told so, anything else is a broken request line (the line is
  // still in the buffer, unparsed).
  int VersionRefusal() const {
    const auto data = buf_.data();
    std::string_view line(static_cast<const char*>(data.data()), data.size());
    line = line.substr(0, line.find("\r\n"));
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return 400;
    const std::string_view v = line.substr(sp2 + 1);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const bool shaped = v.size() == 8 && v.starts_with("HTTP/") && digit(v[5]) && v[6] == '.' && digit(v[7]);
    return shaped ? 505 : 400;
  }

  // Kept alive: waits for the first byte of the next request.
  void WaitForNext() {
    SkipBlankLines();
    if (buf_.size() > 0) {
      // Sent with the last one (pipelining).
      if (!Move(Phase::Head)) return Close();
      request_start_ = Steady::now();
      return ReadHead();
    }
    if (!Move(Phase::Idle)) return Close();
    // A connection waiting for its next request holds no buffer: the first
    // bytes of the next one land in the session itself.
    buf_.shrink_to_fit();
    Timed(
        Steady::now() + s_.options.idle_timeout,
        [&](auto done) { socket_.async_read_some(asio::buffer(first_), std::move(done)); },
        [self = shared_from_this()](error_code ec, std::size_t n) {
          if (ec) return self->Close();
          self->buf_.commit(asio::buffer_copy(self->buf_.prepare(n), asio::buffer(self->first_, n)));
          self->TakeWhatCame();
          self->SkipBlankLines();
          if (self->buf_.size() == 0) return self->WaitForNext();
          if (!self->Move(Phase::Head)) return self->Close();
          self->request_start_ = Steady::now();
          self->ReadHead();
        });
  }

  // What came with the first bytes is taken now, in one read of what is
  // there (up to a body read's worth): the parser would take it 512 bytes
  // at a time, and the body after it, each read a turn through the I/O. A
  // failure here shows again to the read that follows.
  void TakeWhatCame() {
    error_code ec;
    const std::size_t there = socket_.available(ec);
    if (ec || there == 0) return;
    const std::size_t n = socket_.read_some(buf_.prepare(std::min(there, kBodyRead)), ec);
    if (!ec) buf_.commit(n);
  }

  void ReadHead() {
    head_ = std::make_unique<Head>();
    head_->header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(s_.options.max_header_bytes, UINT32_MAX)));
    head_->body_limit(boost::none);  // lengths are judged below, per route
    Timed(
        request_start_ + s_.options.read_header_timeout,
        [&](auto done) { http::async_read_header(socket_, buf_, *head_, std::move(done)); },
        [self = shared_from_this()](error_code ec, std::size_t) { self->HeadRead(ec); });
  }

  void HeadRead(error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return Refuse(431);
    if (Gone(ec)) return Close();
    if (ec == http::error::bad_version) return Refuse(VersionRefusal());
    if (ec) return Refuse(400);
    if (const int status = Checked(*head_)) return Refuse(status);
    if (!Move(Phase::None)) return Close();

    const auto& h = head_->get();
    req_ = std::make_unique<Request>();
    req_->method = std::string(h.method_string());
    req_->target = std::string(h.target());
    auto parsed = ParseTarget(req_->target);
    if (!parsed) return Refuse(400);
    req_->path = std::move(parsed->path);
    req_->query = std::move(parsed->query);
    for (const auto& f : h) {
      // Names other layers give the peer's address under; a client may not
      // pose as them.
      const std::string_view name = f.name_string();
      if (EqualFold(name, "REMOTE_ADDR") || EqualFold(name, "REMOTE_PORT") || EqualFold(name, "LOCAL_ADDR") ||
          EqualFold(name, "LOCAL_PORT"))
        continue;
      req_->headers.emplace(std::string(name), std::string(f.value()));
    }
    req_->remote_addr = remote_ip_;
    req_->remote_port = remote_port_;
    keep_alive_ = h.keep_alive();
    // A client that asks first is told to go on once its body is wanted.
    expect_continue_ = h.version() == 11 && EqualFold(h[http::field::expect], "100-continue");
    headers_end_ = Steady::now();

    stream_limit_.reset();
    const std::string_view m = req_->method;
    if (s_.streamed && (m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE"))
      stream_limit_ = s_.streamed(m, req_->path);
    const auto length = head_->content_length();
    if (stream_limit_) {
      if (!head_->is_done()) buf_.reserve(kBodyRead);
      body_ = std::make_unique<BodyParser>(std::move(*head_));
      body_->body_limit(*stream_limit_);
      body_done_ = body_->is_done();
      body_left_ = body_->chunked() ? 0 : body_->content_length().value_or(0);
      return Dispatch();
    }
    if ((length && *length > s_.options.max_body_bytes)) return Refuse(413);
    if (head_->is_done()) return Dispatch();
    buf_.reserve(kBodyRead);
    whole_ = std::make_unique<WholeParser>(std::move(*head_));
    whole_->body_limit(s_.options.max_body_bytes);
    if (whole_->chunked()) GatherChunks();
    if (std::exchange(expect_continue_, false)) {
      Timed(
          request_start_ + s_.options.read_timeout,
          [&](auto done) { asio::async_write(socket_, asio::buffer(wire::kContinue), std::move(done)); },
          [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) return self->Close();
            self->ReadWhole();
          });
      return;
    }
    ReadWhole();
  }

  // A chunked body's pieces are gathered here rather than in the parser's
  // body, so that the line end due after each chunk is checked as soon as
  // its first byte is in (the parser waits for more bytes first).
  void GatherChunks() {
    chunks_.clear();
    crlf_due_ = false;
    on_chunk_header_ = [this](std::uint64_t, std::string_view, error_code&) { crlf_due_ = false; };
    on_chunk_body_ = [this](std::uint64_t remain, std::string_view piece, error_code&) {
      chunks_.append(piece);
      if (remain == piece.size()) crlf_due_ = true;
      return piece.size();
    };
    whole_->on_chunk_header(on_chunk_header_);
    whole_->on_chunk_body(on_chunk_body_);
  }

  void ReadWhole() {
    Timed(
        request_start_ + s_.options.read_timeout,
        [&](auto done) { http::async_read_some(socket_, buf_, *whole_, std::move(done)); },
        [self = shared_from_this()](error_code ec, std::size_t) {
          if (ec == http::error::body_limit) return self->Refuse(413);
          if (Gone(ec)) return self->Close();
          if (ec) return self->Refuse(400);
          if (!self->whole_->is_done()) {
            const auto data = self->buf_.data();
            const std::string_view rest(static_cast<const char*>(data.data()),
                                        std::min<std::size_t>(data.size(), 2));
            if (self->crlf_due_ && !std::string_view("\r\n").starts_with(rest)) return self->Refuse(400);
            return self->ReadWhole();
          }
          // A body sent with a method that takes none is read by its framing
          // and dropped, so that it is never taken for the next request.
          const std::string_view method = self->req_->method;
          if (method != "GET" && method != "HEAD" && method != "OPTIONS")
            self->req_->body =
                self->whole_->chunked() ? std::move(self->chunks_) : std::move(self->whole_->get().body());
          self->chunks_ = std::string();
          self->whole_.reset();
          self->Dispatch();
        });
  }

  void Dispatch() {
    head_.reset();
    s_.in_flight.fetch_add(1);
    s_.threads->Post([self = shared_from_this()] { self->Serve(); });
  }

  // The transport's own answer, then a lingering close.
  void Refuse(int status) {
    s_.registry.Enter(place_, Phase::Head);
    head_.reset();
    whole_.reset();
    auto text = std::make_shared<std::string>(wire::OwnAnswer(status));
    Timed(
        Steady::now() + kOwnAnswerTime,
        [&](auto done) { asio::async_write(socket_, asio::buffer(*text), std::move(done)); },
        [self = shared_from_this(), text](error_code ec, std::size_t) {
          if (ec) return self->Close();
          self->Linger();
        });
  }

  // No more sending; what the client still sends is read and dropped for
  // a moment, then the connection is closed.
  void Linger() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buf_.consume(buf_.size());
    DropRest(std::make_shared<std::array<char, 4096>>(), Steady::now() + kClosingLinger);
  }
  void DropRest(std::shared_ptr<std::array<char, 4096>> sink, TimePoint until) {
    Timed(
        until, [&](auto done) { socket_.async_read_some(asio::buffer(*sink), std::move(done)); },
        [self = shared_from_this(), sink, until](error_code ec, std::size_t) {
          if (ec) return self->Close();
          self->DropRest(sink, until);
        });
  }

  // --- Handler work, off the strand ----------------------------------------

  // Starts an asynchronous operation on the strand and waits for it.
  template <class Start>
  std::pair<error_code, std::size_t> Await(Start start) {
    auto done = std::make_shared<std::promise<std::pair<error_code, std::size_t>>>();
    auto result = done->get_future();
    asio::dispatch(socket_.get_executor(), [&] {
      start([done](error_code ec, std::size_t n) { done->set_value({ec, n}); });
    });
    return result.get();
  }

  Result<std::size_t> ReadBody(char* buf, std::size_t n) {
    if (body_done_ || n == 0) return std::size_t{0};
    if (body_broken_) return Fail("request body: unreadable");
    const auto length = body_->content_length();
    // Refused before any of it is read.
    if (length && *length > *stream_limit_) return Fail(ErrBodyTooLarge);
    if (std::exchange(expect_continue_, false) && !Write(wire::kContinue)) {
      body_broken_ = true;
      return Fail("request body: read failed or timed out");
    }
    if (!body_->chunked()) return ReadLength(buf, n);
    for (;;) {
      const auto [ec, _] = Await([&](auto done) {
        auto& b = body_->get().body();
        b.data = buf;
        b.size = n;
        b.more = true;
        // What has come in already is taken here and now; only a read that
        // has to wait for the client goes through the io context (and its
        // wake of this thread).
        error_code now;
        http::read_some(socket_, buf_, *body_, now);
        if (now != asio::error::would_block || b.size < n)
          return done(now == asio::error::would_block ? error_code() : now, 0);
        Timed(
            request_start_ + s_.options.read_timeout,
            [&](auto lifted) { http::async_read_some(socket_, buf_, *body_, std::move(lifted)); },
            std::move(done));
      });
      const std::size_t got = n - body_->get().body().size;
      if (ec && ec != http::error::need_buffer) {
        body_broken_ = true;
        if (ec == http::error::body_limit) return Fail(ErrBodyTooLarge);
        return Fail("request body: cut short or badly chunked");
      }
      body_done_ = body_->is_done();
      if (got > 0 || body_done_) return got;
    }
  }

  // A body of a known length goes straight from the socket into the
  // handler's buffer, never past its end: what follows it is the next
  // request's. The parser is not needed for it (nor its copy).
  Result<std::size_t> ReadLength(char* buf, std::size_t n) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, body_left_));
    std::size_t got = 0;
    if (buf_.size() > 0) {
      // Sent with the head.
      got = asio::buffer_copy(asio::buffer(buf, want), buf_.data());
      buf_.consume(got);
    } else {
      const auto [ec, read] = Await([&](auto done) {
        // What has come in already is taken here and now; only a read that
        // has to wait for the client goes through the io context (and its
        // wake of this thread).
        error_code now;
        const std::size_t r = socket_.read_some(asio::buffer(buf, want), now);
        if (now != asio::error::would_block) return done(now, r);
        Timed(
            request_start_ + s_.options.read_timeout,
            [&](auto lifted) { socket_.async_read_some(asio::buffer(buf, want), std::move(lifted)); },
            std::move(done));
      });
      if (ec) {
        body_broken_ = true;
        if (ec == asio::error::eof) return Fail("request body: cut short");
        return Fail("request body: read failed or timed out");
      }
      got = read;
    }
    body_left_ -= got;
    body_done_ = body_left_ == 0;
    return got;
  }

  // Writes a few bytes ahead of a streamed body's reading (the go-ahead)
  // and waits until they are out.
  bool Write(std::string_view bytes) {
    const auto [ec, _] = Await([&](auto done) {
      error_code now;
      const std::size_t put = asio::write(socket_, asio::buffer(bytes), now);
      if (now != asio::error::would_block) return done(now, put);
      Timed(
          std::min(Steady::now() + s_.options.write_stall_timeout, write_deadline_),
          [&](auto lifted) {
            asio::async_write(socket_, asio::buffer(bytes.substr(put)), std::move(lifted));
          },
          std::move(done));
    });
    return !ec;
  }

  void Serve() {
    Response w;
    if (stream_limit_) {
      req_->SetValue(BodyStream{[this](char* buf, std::size_t n) { return ReadBody(buf, n); }});
    }
    write_deadline_ = headers_end_ + s_.options.write_timeout;
    // The router recovers from handler exceptions itself; this is the last
    // line, so that one request's fault never ends the process.
    std::string what;
    try {
      s_.handler(*req_, w);
    } catch (const std::exception& e) {
      what = e.what();
      if (what.empty()) what = "exception";
    } catch (...) {
      what = "unknown exception";
    }
    if (!what.empty()) {
      logging::Error("http: handler threw", {{"path", req_->path}, {"err", what}});
      w = Response();
      w.status = 500;
      w.SetHeader("Content-Type", "text/plain; charset=utf-8");
      w.body = "Internal Server Error";
    }
    // Reading a streamed body took the request's read time; the reply gets
    // its own write time from here.
    if (stream_limit_) write_deadline_ = Steady::now() + s_.options.write_timeout;

    ++served_;
    Outcome o;
    o.body_read = !stream_limit_ || body_done_;
    o.keep = keep_alive_ && o.body_read && !s_.registry.Stopping() && served_ < kMaxRequestsPerConnection &&
             !EqualFold(w.Header("Connection"), "close");
    o.after_sent = std::exchange(w.after_sent, nullptr);
    o.path = req_->path;
    const bool head_only = req_->method == "HEAD";
    std::optional<std::size_t> declared;
    auto bytes =
        std::make_shared<std::pair<std::string, std::string>>(wire::ReplyHead(w, o.keep, declared), "");
    if (!w.stream || head_only) {
      // The whole reply is known: the connection takes it, and this
      // handler's turn ends at once.
      if (!head_only) bytes->second = std::move(w.body);
      req_.reset();
      body_.reset();
      asio::dispatch(socket_.get_executor(), [self = shared_from_this(), bytes, o = std::move(o)]() mutable {
        self->Keep(std::move(bytes->first));
        self->Keep(std::move(bytes->second));
        self->Flush(std::move(o));
      });
      return;
    }
    const bool sent =
        Put(std::array{asio::buffer(std::as_const(bytes->first))}) && Stream(w, declared, o.path);
    req_.reset();
    body_.reset();
    asio::dispatch(socket_.get_executor(), [self = shared_from_this(), sent, o = std::move(o)]() mutable {
      if (!sent) return self->Finish(false, std::move(o));
      self->Flush(std::move(o));
    });
  }

  // Hands bytes of a streamed reply to the connection: what the socket
  // takes now is written, the rest kept for Flush, and the handler goes on
  // at once, unless more than kMostKept is kept: then it waits until the
  // client has taken enough. False once the connection has failed.
  template <std::size_t N>
  bool Put(const std::array<asio::const_buffer, N>& parts) {
    const auto [ec, _] = Await([&](auto done) {
      error_code now;
      // What is kept goes first; the socket may have room for it again.
      TakeWhatFits(now);
      if (now) return done(now, 0);
      std::size_t put = 0;
      if (out_.empty()) {
        put = asio::write(socket_, parts, now);
        if (now && now != asio::error::would_block) return done(now, 0);
      }
      beast::buffers_suffix<std::array<asio::const_buffer, N>> rest(parts);
      rest.consume(put);
      std::string kept(asio::buffer_size(rest), '\0');
      asio::buffer_copy(asio::buffer(kept), rest);
      Keep(std::move(kept));
      Drain(std::move(done));
    });
    return !ec;
  }

  // A streamed reply's body, written as the handler's stream makes it;
  // false when the connection must be cut (the client went away, or the
  // stream failed after its first bytes).
  bool Stream(Response& w, std::optional<std::size_t> declared, const std::string& path) {
    std::size_t sent = 0;
    bool cut = false;
    const Sink sink = [&](std::string_view b) {
      if (b.empty()) return !cut;
      if (declared) {
        if (b.size() > *declared - sent) return false;
        sent += b.size();
        if (!Put(std::array{asio::const_buffer(b.data(), b.size())})) return cut = true, false;
        return true;
      }
      char size[24];
      auto [end, ec] = std::to_chars(size, size + sizeof size, b.size(), 16);
      *end++ = '\r';
      *end++ = '\n';
      // The chunk goes out as it is, between its size and its line end.
      if (!Put(std::array{asio::const_buffer(size, static_cast<std::size_t>(end - size)),
                          asio::const_buffer(b.data(), b.size()), asio::const_buffer("\r\n", 2)}))
        return cut = true, false;
      return true;
    };
    Result<void> done;
    try {
      done = w.stream(sink);
    } catch (...) {
      done = Fail("stream threw");
    }
    if (done && declared && sent != *declared)
      done = Fail("stream wrote " + std::to_string(sent) + " of its bytes");
    if (!done) {
      // The body is left unfinished and the connection dropped: the client
      // sees a broken transfer rather than a wrong body.
      logging::Warn("http: reply stream failed", {{"path", path}, {"err", done.error()}});
      return false;
    }
    if (cut) return false;
    return declared || Put(std::array{asio::const_buffer("0\r\n\r\n", 5)});
  }

  // --- On the strand again ------------------------------------------------

  // What becomes of the connection once its reply is out.
  struct Outcome {
    bool keep = false, body_read = true;
    std::function<void()> after_sent;
    std::string path;
  };

  // Keeps bytes of the reply for the client to take.
  void Keep(std::string bytes) {
    kept_ += bytes.size();
    if (!bytes.empty()) out_.push_back(std::move(bytes));
  }
  void Consume(std::size_t n) {
    kept_ -= n;
    while (n > 0) {
      const std::size_t left = out_.front().size() - out_taken_;
      if (n < left) {
        out_taken_ += n;
        return;
      }
      n -= left;
      out_.pop_front();
      out_taken_ = 0;
    }
  }
  // The kept bytes, as many pieces as one write takes (those past the
  // last piece empty).
  std::array<asio::const_buffer, 16> Kept() const {
    std::array<asio::const_buffer, 16> parts;
    std::size_t i = 0;
    for (auto it = out_.begin(); it != out_.end() && i < parts.size(); ++it, ++i)
      parts[i] = i == 0 ? asio::buffer(*it) + out_taken_ : asio::buffer(*it);
    return parts;
  }
  // Writes what the socket takes of the kept bytes now; `ec` is set when
  // the connection has failed (not when the socket is full).
  void TakeWhatFits(error_code& ec) {
    while (!out_.empty()) {
      error_code now;
      const std::size_t n = socket_.write_some(Kept(), now);
      Consume(n);
      if (now == asio::error::would_block) return;
      if (now) {
        ec = now;
        return;
      }
    }
  }

  // Writes kept bytes until no more than kMostKept are left, then `done`.
  template <class Done>
  void Drain(Done done) {
    if (kept_ <= kMostKept) return done(error_code(), 0);
    Timed(
        std::min(Steady::now() + s_.options.write_stall_timeout, write_deadline_),
        [&](auto lifted) { socket_.async_write_some(Kept(), std::move(lifted)); },
        [self = shared_from_this(), done = std::move(done)](error_code ec, std::size_t n) mutable {
          if (ec) return done(ec, 0);
          self->Consume(n);
          self->Drain(std::move(done));
        });
  }

  // Writes the kept reply as the client takes it, then goes on with the
  // connection. Each write has the stall limit to make progress (and the
  // reply as a whole its write time).
  void Flush(Outcome o) {
    if (out_.empty()) return Finish(true, std::move(o));
    const TimePoint by = std::min(Steady::now() + s_.options.write_stall_timeout, write_deadline_);
    Timed(
        by, [&](auto done) { socket_.async_write_some(Kept(), std::move(done)); },
        [self = shared_from_this(), o = std::move(o)](error_code ec, std::size_t n) mutable {
          if (ec) return self->Finish(false, std::move(o));
          self->Consume(n);
          self->Flush(std::move(o));
        });
  }

  void Finish(bool sent, Outcome o) {
    if (!sent) {
      out_.clear();
      out_taken_ = kept_ = 0;
    }
    if (o.after_sent) {
      s_.threads->Post([after = std::move(o.after_sent), path = std::move(o.path)] {
        try {
          after();
        } catch (...) {
          logging::Error("http: after-sent hook threw", {{"path", path}});
        }
      });
    }
    s_.RequestDone();
    if (!sent || s_.killed) return Close();
    if (!o.body_read) {
      // The reply is out; the unread body is read and dropped for a moment
      // rather than reset under the client before it has the reply.
      s_.registry.Enter(place_, Phase::Head);
      return Linger();
    }
    if (!o.keep) return Close();
    WaitForNext();
  }

  Server::Impl& s_;
  tcp::socket socket_;
  // The time limit of the read or write under way (TimePoint::max() when
  // none is), and the one timer that keeps it.
  asio::steady_timer timer_;
  TimePoint deadline_ = TimePoint::max(), timer_at_;
  bool timer_set_ = false;
  beast::flat_buffer buf_;
  // Each parser exists only while its part of a request is read, so a
  // connection waiting between requests holds none.
  std::unique_ptr<Head> head_;
  std::unique_ptr<WholeParser> whole_;
  std::string chunks_;
  bool crlf_due_ = false;
  std::function<void(std::uint64_t, std::string_view, error_code&)> on_chunk_header_;
  std::function<std::size_t(std::uint64_t, std::string_view, error_code&)> on_chunk_body_;
  std::unique_ptr<BodyParser> body_;
  std::optional<std::uint64_t> stream_limit_;
  bool body_done_ = false, body_broken_ = false, keep_alive_ = false, expect_continue_ = false;
  std::uint64_t body_left_ = 0;   // of a streamed body of known length
  std::unique_ptr<Request> req_;  // the request being read or served
  std::string remote_ip_;
  int remote_port_ = 0;
  TimePoint request_start_, headers_end_, write_deadline_;
  std::size_t served_ = 0;
  std::array<char, 16> first_{};  // the first bytes after a wait between requests
  // The reply's bytes the client has yet to take (the first piece from
  // out_taken_ on).
  std::deque<std::string> out_;
  std::size_t out_taken_ = 0, kept_ = 0;

  Registry::Place place_;
};
std::shared_ptr<Session> StartSession(Server::Impl& s, tcp::socket sock) {
  auto session = std::make_shared<Session>(s, std::move(sock));
  session->Start();
  return session;
}

void AbortSession(const std::shared_ptr<Session>& session) { session->Abort(); }

}  // namespace tavro::httpx
