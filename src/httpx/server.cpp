// The one place that knows the HTTP library (Boost.Beast over Boost.Asio).
//
// Threads and who owns what:
// - A few I/O threads run the io context. Every connection (Session) lives
//   on its own strand: its reads, its time-outs and its closing happen
//   there, one at a time. Waiting for a request costs no thread: a
//   kept-alive or slow connection is only a pending asynchronous read,
//   and one waiting between requests holds no buffer.
// - Once a request's head is in and its framing passes (and its body is
//   read, unless its route streams it), the request goes to the handler
//   pool, a fixed set of max_active threads. The handler runs there. A
//   reply whose bytes are all known is handed to the strand whole, which
//   writes it and goes on with the connection, so the handler thread is
//   free at once. A streamed reply, and a streamed body, are written and
//   read from the handler thread: each write or read is started on the
//   strand and waited for, so a handler may block and stream as it likes
//   while the I/O threads never do.
// - The registry (Impl::mu) knows every open connection and which of them
//   wait between requests or are still sending a head, for eviction at the
//   connection cap and for shutdown.
//
// Beast's parser enforces the head and body limits and reads lengths and
// chunks strictly; Checked() below refuses what it lets through but we do
// not serve: a second Host or Content-Length, a transfer coding other than
// chunked, a packed body, another HTTP version, an unknown method, an
// overlong target.
#include "httpx/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "httpx/target.hpp"
#include "logging/logging.hpp"
#include "platform/memory.hpp"
#include "platform/socket.hpp"

namespace tavro::httpx {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Steady = std::chrono::steady_clock;
using TimePoint = Steady::time_point;

// Requests served on one connection before it is closed.
constexpr std::size_t kMaxRequestsPerConnection = 1000;
// How long a connection that is being closed reads and drops what the
// client still sends, so that closing with unread bytes does not reset the
// connection before the client has its answer.
constexpr auto kClosingLinger = std::chrono::seconds(2);
// The server's own answers are small; this bounds a peer that never reads.
constexpr auto kOwnAnswerTime = std::chrono::seconds(10);
// Kept free of the open-file limit for the database, logs and backups.
constexpr std::size_t kReservedFiles = 128;
// Once no request has been in flight for this long, the allocator gives
// its free memory back (a burst of large answers leaves much behind).
constexpr auto kQuietBeforeTrim = std::chrono::seconds(2);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// The allocator heaps the process's threads share.
constexpr int kAllocatorHeaps = 4;
// A body is read this much at a time (the parser would read 512 bytes, the
// least it asks of a buffer that has not grown, and an 8 MiB upload would
// take 16,384 reads).
constexpr std::size_t kBodyRead = std::size_t{64} << 10;
// The threads that run the io context. All they do for a connection is
// short (parse a head, start a read or a write); more than two only
// contend for the context's queue.
constexpr unsigned kIoThreads = 2;
// A request target longer than this is answered 414.
constexpr std::size_t kMaxTarget = 8192;

bool EqualFold(std::string_view a, std::string_view b) {
  const CaseInsensitiveLess less;
  return !less(a, b) && !less(b, a);
}

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return IsTokenChar(c); });
}

// Header values must be single lines: line breaks in a value become
// blanks, so no handler can split a reply by echoing outside text into a
// header.
std::string OneLine(std::string v) {
  std::replace_if(
      v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
  return v;
}

const char* OwnReason(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

// The answer the transport writes itself: a short plain-text body, the
// security headers every answer carries, and "Connection: close".
std::string OwnAnswer(int status) {
  const std::string line = std::to_string(status) + " " + OwnReason(status);
  const std::string body = line + "\n";
  std::string out = "HTTP/1.1 " + line + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n";
  out += "X-Content-Type-Options: nosniff\r\n";
  out += "X-Frame-Options: DENY\r\n";
  out += "Content-Security-Policy: frame-ancestors 'none'\r\n\r\n";
  out += body;
  return out;
}

using Head = http::request_parser<http::empty_body>;

// A failure of the connection rather than of what was sent on it: the
// client went away or took too long, or the server closed it.
bool Gone(error_code ec) {
  if (!ec) return false;
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == beast::error::timeout || ec.category() == asio::error::get_system_category() ||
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

// The status line and headers of a handler's reply. Framing is the
// transport's: a streamed reply goes out with the length its handler
// declared (`declared`), or chunked.
std::string ReplyHead(const Response& w, bool keep, std::optional<std::size_t>& declared) {
  std::string out = "HTTP/1.1 " + std::to_string(w.status) + " ";
  const std::string_view reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(w.status)));
  out += reason == "<unknown-status>" ? std::string_view("Status") : reason;
  out += "\r\n";
  bool typed = false;
  for (const auto& [k, v] : w.headers) {
    if (!IsToken(k)) continue;
    if (EqualFold(k, "Content-Length") || EqualFold(k, "Transfer-Encoding") || EqualFold(k, "Connection"))
      continue;
    typed = typed || EqualFold(k, "Content-Type");
    out += k;
    out += ": ";
    out += OneLine(v);
    out += "\r\n";
  }
  if (!keep) out += "Connection: close\r\n";
  declared.reset();
  if (w.stream) {
    const std::string text = w.Header("Content-Length");
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size() && n > 0) declared = n;
    if (!typed) out += "Content-Type: application/octet-stream\r\n";
    out +=
        declared ? "Content-Length: " + std::to_string(*declared) + "\r\n" : "Transfer-Encoding: chunked\r\n";
  } else if (w.status != 204 && w.status != 304 && w.status >= 200) {
    out += "Content-Length: " + std::to_string(w.body.size()) + "\r\n";
  }
  out += "\r\n";
  return out;
}

std::string AddressText(const tcp::endpoint& e) {
  auto a = e.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

}  // namespace

class Session;

struct Server::Impl {
  ServerOptions options;
  std::size_t connection_limit = 0;
  int port = 0;
  Handler handler;
  StreamedBodies streamed;

  asio::io_context io{static_cast<int>(kIoThreads)};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  asio::strand<asio::io_context::executor_type> accept_strand = asio::make_strand(io);
  tcp::acceptor acceptor{accept_strand};
  asio::steady_timer accept_pause{accept_strand};
  asio::steady_timer quiet{accept_strand};
  std::vector<std::thread> io_threads;
  std::optional<asio::thread_pool> pool;

  // The registry.
  std::mutex mu;
  std::condition_variable cv;  // open falls, or the server finishes
  std::size_t open = 0;
  std::list<std::weak_ptr<Session>> all, heads;  // heads: in the order they began
  // Kept alive between requests, by when their last request came in: a
  // connection's place does not hang on when its reply's write finished.
  std::multimap<std::uint64_t, std::weak_ptr<Session>> idle;
  std::uint64_t requests = 0;
  bool served = false, shutting_down = false, finished = false;
  std::atomic<bool> stopping{false}, killed{false};
  std::atomic<std::size_t> in_flight{0};
  // The quiet timer: armed once, however many requests end meanwhile; it
  // trims once nothing has happened for kQuietBeforeTrim.
  std::atomic<bool> trim_armed{false};
  std::atomic<Steady::rep> last_busy{0};

  void StartThreads();
  void Accept();
  void Accepted(tcp::socket sock);
  void RequestDone();
  void ArmTrim();
  void WaitQuiet();
  Result<void> Stop(std::chrono::milliseconds grace);
};

namespace {

enum class Phase { None, Idle, Head };

}  // namespace

// One connection. Its asynchronous work runs on its strand; a request's
// handler runs on the pool and reaches the connection only through Await.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl& s, tcp::socket sock) : s_(s), stream_(std::move(sock)) {}
  ~Session() {
    std::lock_guard lock(s_.mu);
    Leave();
    s_.all.erase(in_all_);
    --s_.open;
    s_.cv.notify_all();
    if (s_.in_flight.load() == 0) s_.ArmTrim();
  }

  // Called once, under the registry's lock, before Start.
  void Register() {
    in_all_ = s_.all.insert(s_.all.end(), weak_from_this());
    ++s_.open;
    Enter(Phase::Head);
  }
  void Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      error_code ec;
      const auto peer = self->stream_.socket().remote_endpoint(ec);
      if (!ec) {
        self->remote_ip_ = AddressText(peer);
        self->remote_port_ = peer.port();
      }
      self->request_start_ = Steady::now();
      self->ReadHead();
    });
  }
  // Closes the connection from any thread: its pending reads and writes
  // end with an error.
  void Abort() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      error_code ec;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
      self->stream_.close();
    });
  }
  // Under the registry's lock: takes the connection out of its waiting
  // list (it is being closed for another one, or for shutdown).
  void Leave() {
    if (phase_ == Phase::Idle) s_.idle.erase(idle_at_);
    if (phase_ == Phase::Head) s_.heads.erase(where_);
    phase_ = Phase::None;
  }

 private:
  // --- On the strand ------------------------------------------------------

  // A connection keeps its place when it stays in its phase: the lists
  // are in the order the connections entered them.
  void Enter(Phase p) {  // under the registry's lock
    if (p == phase_) return;
    Leave();
    if (p == Phase::Idle) idle_at_ = s_.idle.emplace(order_, weak_from_this());
    if (p == Phase::Head) where_ = s_.heads.insert(s_.heads.end(), weak_from_this());
    phase_ = p;
  }
  // False when the connection was taken out for shutdown meanwhile.
  bool Move(Phase p) {
    std::lock_guard lock(s_.mu);
    if (s_.stopping && p != Phase::None) return false;
    if (p == Phase::None) order_ = ++s_.requests;  // a request is in
    Enter(p);
    return true;
  }

  void Close() {
    {
      std::lock_guard lock(s_.mu);
      Leave();
    }
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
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
    stream_.expires_after(s_.options.idle_timeout);
    stream_.async_read_some(asio::buffer(first_), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return self->Close();
      self->buf_.commit(asio::buffer_copy(self->buf_.prepare(n), asio::buffer(self->first_, n)));
      self->SkipBlankLines();
      if (self->buf_.size() == 0) return self->WaitForNext();
      if (!self->Move(Phase::Head)) return self->Close();
      self->request_start_ = Steady::now();
      self->ReadHead();
    });
  }

  void ReadHead() {
    head_.emplace();
    head_->header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(s_.options.max_header_bytes, UINT32_MAX)));
    head_->body_limit(boost::none);  // lengths are judged below, per route
    stream_.expires_at(request_start_ + s_.options.read_header_timeout);
    http::async_read_header(stream_, buf_, *head_,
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
    req_ = Request();
    req_.method = std::string(h.method_string());
    req_.target = std::string(h.target());
    auto parsed = ParseTarget(req_.target);
    if (!parsed) return Refuse(400);
    req_.path = std::move(parsed->path);
    req_.query = std::move(parsed->query);
    for (const auto& f : h) {
      // Names other layers give the peer's address under; a client may not
      // pose as them.
      const std::string_view name = f.name_string();
      if (EqualFold(name, "REMOTE_ADDR") || EqualFold(name, "REMOTE_PORT") || EqualFold(name, "LOCAL_ADDR") ||
          EqualFold(name, "LOCAL_PORT"))
        continue;
      req_.headers.emplace(std::string(name), std::string(f.value()));
    }
    req_.remote_addr = remote_ip_;
    req_.remote_port = remote_port_;
    keep_alive_ = h.keep_alive();
    // A client that asks first is told to go on once its body is wanted.
    expect_continue_ = h.version() == 11 && EqualFold(h[http::field::expect], "100-continue");
    headers_end_ = Steady::now();

    stream_limit_.reset();
    const std::string_view m = req_.method;
    if (s_.streamed && (m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE"))
      stream_limit_ = s_.streamed(m, req_.path);
    const auto length = head_->content_length();
    if (stream_limit_) {
      if (!head_->is_done()) buf_.reserve(kBodyRead);
      body_.emplace(std::move(*head_));
      body_->body_limit(*stream_limit_);
      body_done_ = body_->is_done();
      return Dispatch();
    }
    if ((length && *length > s_.options.max_body_bytes)) return Refuse(413);
    if (head_->is_done()) return Dispatch();
    buf_.reserve(kBodyRead);
    whole_.emplace(std::move(*head_));
    whole_->body_limit(s_.options.max_body_bytes);
    if (whole_->chunked()) GatherChunks();
    if (std::exchange(expect_continue_, false)) {
      stream_.expires_at(request_start_ + s_.options.read_timeout);
      asio::async_write(stream_, asio::buffer(kContinue),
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
    stream_.expires_at(request_start_ + s_.options.read_timeout);
    http::async_read_some(stream_, buf_, *whole_, [self = shared_from_this()](error_code ec, std::size_t) {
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
      const std::string_view method = self->req_.method;
      if (method != "GET" && method != "HEAD" && method != "OPTIONS")
        self->req_.body =
            self->whole_->chunked() ? std::move(self->chunks_) : std::move(self->whole_->get().body());
      self->chunks_ = std::string();
      self->whole_.reset();
      self->Dispatch();
    });
  }

  void Dispatch() {
    head_.reset();
    s_.in_flight.fetch_add(1);
    asio::post(*s_.pool, [self = shared_from_this()] { self->Serve(); });
  }

  // The transport's own answer, then a lingering close.
  void Refuse(int status) {
    {
      std::lock_guard lock(s_.mu);
      if (!s_.stopping) Enter(Phase::Head);
    }
    head_.reset();
    whole_.reset();
    auto text = std::make_shared<std::string>(OwnAnswer(status));
    stream_.expires_after(kOwnAnswerTime);
    asio::async_write(stream_, asio::buffer(*text),
                      [self = shared_from_this(), text](error_code ec, std::size_t) {
                        if (ec) return self->Close();
                        self->Linger();
                      });
  }

  // No more sending; what the client still sends is read and dropped for
  // a moment, then the connection is closed.
  void Linger() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    buf_.consume(buf_.size());
    stream_.expires_after(kClosingLinger);
    DropRest(std::make_shared<std::array<char, 4096>>());
  }
  void DropRest(std::shared_ptr<std::array<char, 4096>> sink) {
    stream_.async_read_some(asio::buffer(*sink),
                            [self = shared_from_this(), sink](error_code ec, std::size_t) {
                              if (ec) return self->Close();
                              self->DropRest(sink);
                            });
  }

  // --- On a pool thread ---------------------------------------------------

  // Starts an asynchronous operation on the strand and waits for it.
  template <class Start>
  std::pair<error_code, std::size_t> Await(Start start) {
    auto done = std::make_shared<std::promise<std::pair<error_code, std::size_t>>>();
    auto result = done->get_future();
    asio::dispatch(stream_.get_executor(), [&] {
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
    if (std::exchange(expect_continue_, false) && !Write(kContinue)) {
      body_broken_ = true;
      return Fail("request body: read failed or timed out");
    }
    for (;;) {
      const auto [ec, _] = Await([&](auto done) {
        auto& b = body_->get().body();
        b.data = buf;
        b.size = n;
        b.more = true;
        stream_.expires_at(request_start_ + s_.options.read_timeout);
        http::async_read_some(stream_, buf_, *body_, std::move(done));
      });
      const std::size_t got = n - body_->get().body().size;
      if (ec && ec != http::error::need_buffer) {
        body_broken_ = true;
        if (ec == http::error::body_limit) return Fail(ErrBodyTooLarge);
        if (!body_->chunked() && (ec == http::error::end_of_stream || ec == http::error::partial_message))
          return Fail("request body: cut short");
        if (!body_->chunked()) return Fail("request body: read failed or timed out");
        return Fail("request body: cut short or badly chunked");
      }
      body_done_ = body_->is_done();
      if (got > 0 || body_done_) return got;
    }
  }

  bool Write(std::string_view bytes) {
    if (bytes.empty()) return true;
    const auto [ec, _] = Await([&](auto done) {
      stream_.expires_at(write_deadline_);
      asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()), std::move(done));
    });
    return !ec;
  }

  void Serve() {
    Response w;
    if (stream_limit_) {
      req_.SetValue(BodyStream{[this](char* buf, std::size_t n) { return ReadBody(buf, n); }});
    }
    write_deadline_ = headers_end_ + s_.options.write_timeout;
    // The router recovers from handler exceptions itself; this is the last
    // line, so that one request's fault never ends the process.
    std::string what;
    try {
      s_.handler(req_, w);
    } catch (const std::exception& e) {
      what = e.what();
      if (what.empty()) what = "exception";
    } catch (...) {
      what = "unknown exception";
    }
    if (!what.empty()) {
      logging::Error("http: handler threw", {{"path", req_.path}, {"err", what}});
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
    o.keep = keep_alive_ && o.body_read && !s_.stopping && served_ < kMaxRequestsPerConnection &&
             !EqualFold(w.Header("Connection"), "close");
    o.after_sent = std::exchange(w.after_sent, nullptr);
    o.path = req_.path;
    const bool head_only = req_.method == "HEAD";
    std::optional<std::size_t> declared;
    auto bytes = std::make_shared<std::pair<std::string, std::string>>(ReplyHead(w, o.keep, declared), "");
    if (!w.stream || head_only) {
      // The whole reply is known: the strand writes it and goes on with the
      // connection, and this thread is free for the next request at once.
      if (!head_only) bytes->second = std::move(w.body);
      req_ = Request();
      body_.reset();
      asio::dispatch(stream_.get_executor(), [self = shared_from_this(), bytes, o = std::move(o)]() mutable {
        self->stream_.expires_at(self->write_deadline_);
        const std::array<asio::const_buffer, 2> out{asio::buffer(bytes->first), asio::buffer(bytes->second)};
        asio::async_write(self->stream_, out,
                          [self, bytes, o = std::move(o)](error_code ec, std::size_t) mutable {
                            self->Finish(!ec, std::move(o));
                          });
      });
      return;
    }
    const bool sent = Write(bytes->first) && Stream(w, declared, o.path);
    req_ = Request();
    body_.reset();
    asio::dispatch(stream_.get_executor(), [self = shared_from_this(), sent, o = std::move(o)]() mutable {
      self->Finish(sent, std::move(o));
    });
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
        if (!Write(b)) return cut = true, false;
        return true;
      }
      char size[24];
      const auto [end, ec] = std::to_chars(size, size + sizeof size, b.size(), 16);
      std::string chunk(size, end);
      chunk += "\r\n";
      chunk += b;
      chunk += "\r\n";
      if (!Write(chunk)) return cut = true, false;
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
    return declared || Write("0\r\n\r\n");
  }

  // --- On the strand again ------------------------------------------------

  // What becomes of the connection once its reply is out.
  struct Outcome {
    bool keep = false, body_read = true;
    std::function<void()> after_sent;
    std::string path;
  };

  void Finish(bool sent, Outcome o) {
    if (o.after_sent) {
      asio::post(*s_.pool, [after = std::move(o.after_sent), path = std::move(o.path)] {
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
      {
        std::lock_guard lock(s_.mu);
        Enter(Phase::Head);
      }
      return Linger();
    }
    if (!o.keep) return Close();
    WaitForNext();
  }

  Server::Impl& s_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::optional<Head> head_;
  std::optional<http::request_parser<http::string_body>> whole_;
  std::string chunks_;
  bool crlf_due_ = false;
  std::function<void(std::uint64_t, std::string_view, error_code&)> on_chunk_header_;
  std::function<std::size_t(std::uint64_t, std::string_view, error_code&)> on_chunk_body_;
  std::optional<http::request_parser<http::buffer_body>> body_;
  std::optional<std::uint64_t> stream_limit_;
  bool body_done_ = false, body_broken_ = false, keep_alive_ = false, expect_continue_ = false;
  Request req_;
  std::string remote_ip_;
  int remote_port_ = 0;
  TimePoint request_start_, headers_end_, write_deadline_;
  std::size_t served_ = 0;
  std::array<char, 16> first_{};  // the first bytes after a wait between requests

  // The registry's, under its lock.
  Phase phase_ = Phase::None;
  std::list<std::weak_ptr<Session>>::iterator where_, in_all_;
  std::multimap<std::uint64_t, std::weak_ptr<Session>>::iterator idle_at_;
  std::uint64_t order_ = 0;  // of the last request
};

void Server::Impl::StartThreads() {
  // The handler threads allocate much (a burst of list answers); with an
  // allocator heap each they would keep that many copies of a burst's
  // memory after it has been freed.
  platform::LimitAllocatorHeaps(kAllocatorHeaps);
  pool.emplace(options.max_active);
  for (unsigned i = 0; i < kIoThreads; ++i) io_threads.emplace_back([this] { io.run(); });
}

void Server::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(io), [this](error_code ec, tcp::socket sock) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      Accepted(std::move(sock));
      return Accept();
    }
    if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
        ec == asio::error::try_again || ec == asio::error::would_block || ec == asio::error::interrupted)
      return Accept();
    // A shortage that passes (file descriptors, memory): wait a moment
    // instead of spinning on the ready socket.
    accept_pause.expires_after(std::chrono::milliseconds(50));
    accept_pause.async_wait([this](error_code e) {
      if (!e) Accept();
    });
  });
}

void Server::Impl::Accepted(tcp::socket sock) {
  error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  std::shared_ptr<Session> victim;
  {
    std::lock_guard lock(mu);
    if (stopping) return;
    if (open >= connection_limit) {
      // Make room: the longest-idle kept-alive connection first, then the
      // oldest one still sending its head. Connections whose request is
      // being served are never dropped; when all are, the new one is told.
      while (!victim && !idle.empty()) {
        victim = idle.begin()->second.lock();
        if (victim) {
          victim->Leave();
        } else {
          idle.erase(idle.begin());
        }
      }
      while (!victim && !heads.empty()) {
        victim = heads.front().lock();
        if (victim) {
          victim->Leave();
        } else {
          heads.pop_front();
        }
      }
      if (!victim) {
        const std::string busy = OwnAnswer(503);
        sock.non_blocking(true, ec);
        sock.send(asio::buffer(busy), 0, ec);
        sock.close(ec);
        return;
      }
    }
  }
  if (victim) victim->Abort();
  auto session = std::make_shared<Session>(*this, std::move(sock));
  {
    std::lock_guard lock(mu);
    session->Register();
  }
  session->Start();
}

void Server::Impl::RequestDone() {
  if (in_flight.fetch_sub(1) == 1) ArmTrim();
}

// Quiet for a moment (no request in flight, no connection closed): the
// memory of the burst goes back to the system. Each request's end only
// notes the time; the timer is started when it is not already running.
void Server::Impl::ArmTrim() {
  last_busy.store(Steady::now().time_since_epoch().count());
  if (trim_armed.exchange(true)) return;
  asio::post(accept_strand, [this] { WaitQuiet(); });
}

void Server::Impl::WaitQuiet() {
  quiet.expires_at(TimePoint(Steady::duration(last_busy.load())) + kQuietBeforeTrim);
  quiet.async_wait([this](error_code ec) {
    // Disarmed before looking: a request that ends from here on arms it
    // again, one that is still in flight will when it ends.
    trim_armed.store(false);
    if (ec || in_flight.load() != 0) return;
    if (Steady::now() < TimePoint(Steady::duration(last_busy.load())) + kQuietBeforeTrim) {
      if (!trim_armed.exchange(true)) WaitQuiet();
      return;
    }
    platform::ReleaseFreeMemory();
  });
}

Result<void> Server::Impl::Stop(std::chrono::milliseconds grace) {
  std::unique_lock lock(mu);
  if (shutting_down) {
    cv.wait(lock, [&] { return finished; });
    return {};
  }
  shutting_down = true;
  stopping = true;
  cv.notify_all();  // Serve returns
  asio::dispatch(accept_strand, [this] {
    error_code ec;
    acceptor.close(ec);
    accept_pause.cancel();
    quiet.cancel();
  });
  // Connections waiting for a request (or still sending one) are closed;
  // those being served finish, and close after their reply.
  const auto abort = [&](std::list<std::weak_ptr<Session>>& list) {
    std::vector<std::shared_ptr<Session>> out;
    for (auto& w : list)
      if (auto s = w.lock()) out.push_back(std::move(s));
    return out;
  };
  std::vector<std::shared_ptr<Session>> waiting;
  for (auto& [order, w] : idle)
    if (auto s = w.lock()) waiting.push_back(std::move(s));
  {
    auto more = abort(heads);
    waiting.insert(waiting.end(), more.begin(), more.end());
  }
  for (auto& s : waiting) s->Leave();
  lock.unlock();
  for (auto& s : waiting) s->Abort();
  waiting.clear();
  lock.lock();
  const bool in_time = cv.wait_until(lock, Steady::now() + grace, [&] { return open == 0; });
  if (!in_time) {
    killed = true;
    auto every = abort(all);
    lock.unlock();
    for (auto& s : every) s->Abort();
    every.clear();
    lock.lock();
    cv.wait(lock, [&] { return open == 0; });
  }
  lock.unlock();
  work.reset();
  io.stop();
  for (auto& t : io_threads) t.join();
  io_threads.clear();
  if (pool) pool->join();
  lock.lock();
  finished = true;
  cv.notify_all();
  if (!in_time) return Fail(ErrShutdownTimedOut);
  return {};
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Close(); }

int Server::Port() const { return impl_->port; }

Result<std::unique_ptr<Server>> Server::Bind(std::string_view host, int port, ServerOptions options) {
  const std::string host_text(host);
  const std::string addr = (host_text.find(':') != std::string::npos ? "[" + host_text + "]" : host_text) +
                           ":" + std::to_string(port);
  // The resolver would take the port modulo 65536 and bind a port nobody
  // asked for (65536 would even become "any port").
  if (port < 0 || port > 65535) return Fail("listen tcp: address " + std::to_string(port) + ": invalid port");
  int bound_port = 0;
  const platform::Socket fd = TRY(platform::ListenTCP(host_text, port, addr, bound_port));

  auto impl = std::make_unique<Impl>();
  impl->options = options;
  const std::size_t files = platform::RaiseOpenFileLimit();
  impl->connection_limit = std::max<std::size_t>(
      1, std::min(options.max_connections, files > 2 * kReservedFiles ? files - kReservedFiles : files / 2));
  impl->port = bound_port;
  std::string local_ip;
  int local_port = 0;
  platform::LocalAddress(fd, local_ip, local_port);
  error_code ec;
  impl->acceptor.assign(local_ip.find(':') != std::string::npos ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    platform::CloseSocket(fd);
    return Fail("listen tcp " + addr + ": " + ec.message());
  }
  impl->StartThreads();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Result<void> Server::Serve(Handler handler, StreamedBodies streamed) {
  Impl& s = *impl_;
  {
    std::unique_lock lock(s.mu);
    if (s.served) return Fail("serve: already serving");
    s.served = true;
    if (s.shutting_down) return {};
    s.handler = std::move(handler);
    s.streamed = std::move(streamed);
  }
  asio::dispatch(s.accept_strand, [&s] { s.Accept(); });
  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&] { return s.finished || s.stopping.load(); });
  return {};
}

Result<void> Server::Shutdown(std::chrono::milliseconds grace) { return impl_->Stop(grace); }

void Server::Close() { (void)impl_->Stop(std::chrono::milliseconds(0)); }

}  // namespace tavro::httpx
