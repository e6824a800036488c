// The one place that knows the HTTP library. It is used for what it does
// well, parsing a request's head and body and writing replies
// (process_request); accepting, waiting, framing checks, keep-alive,
// deadlines and shutdown are ours. One poller thread holds every
// connection between requests and reads heads without blocking, so idle
// and slow connections cost no thread; once a head is whole and passes the
// framing checks (framing.hpp), the connection goes to a worker for that one
// request and comes back to the poller afterwards. Workers are made as
// requests need them, up to max_active, and end after a few idle seconds.
//
// Library behaviours this file undoes or works around:
// - It answers a Range header on any reply with a slice of the body, and
//   compresses bodies when the client accepts gzip or brotli; our handlers
//   own their replies, so both are switched off per request.
// - It unpacks request bodies sent with Content-Encoding, with no limit on
//   the unpacked size; the framing checks answer 415 before it can.
// - It adds pseudo-headers (REMOTE_ADDR, LOCAL_PORT, ...) to the request;
//   they are dropped, so a client cannot pose as another address.
// - Its route table matches paths with std::regex, which recurses per
//   character; every request is routed under the fixed path "/" instead.
// - Its own answers (a body it could not read, say) carry none of our
//   headers and keep the connection: they get the security headers here,
//   and the connection is closed after them.
//
// Streamed bodies (body.hpp): a request whose route reads its own body is
// routed under the fixed path "/stream" instead, where a handler with a
// content reader is registered: that is how the library is told to leave
// the body unread. The body is then read straight from the connection
// through StreamedBody below (with our own strict chunked decoding), never
// through the library's reader, which skips an oversized body by reading
// all of it.
//
// Streamed replies (Response::stream) go out chunked, unless the handler
// set a Content-Length: then as a body of exactly that length, which the
// stream must write, no more and no less, or the connection is cut.
#include "httpx/server.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "httpx/framing.hpp"
#include "httpx/target.hpp"
#include "logging/logging.hpp"
#include "platform/socket.hpp"

namespace tavro::httpx {
namespace {

using Steady = std::chrono::steady_clock;
using TimePoint = Steady::time_point;
constexpr TimePoint kNever = TimePoint::max();

// Requests served on one connection before it is closed, so that the
// library's "Keep-Alive: max=" header tells the truth.
constexpr std::size_t kMaxRequestsPerConnection = 1000;

using platform::kNoSocket;
using platform::Socket;
// A latch that any number of waits can wait on at once.
using Signal = platform::Wakeup;

enum class Wait { Ready, TimedOut, Interrupted };

// Waits for `events` on `fd` until `deadline`; a raised signal wins over
// readiness.
Wait WaitFor(Socket fd, short events, TimePoint deadline, std::initializer_list<const Signal*> signals) {
  for (;;) {
    const TimePoint now = Steady::now();
    if (now >= deadline) return Wait::TimedOut;
    int ms = -1;
    if (deadline != kNever) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    platform::PollFd fds[3];
    std::size_t n = 0;
    fds[n++] = {fd, events, 0};
    for (const Signal* s : signals) fds[n++] = {s->Handle(), platform::kReadable, 0};
    const int rc = platform::PollSockets(fds, n, ms);
    if (rc < 0) {
      if (platform::Interrupted(platform::LastSocketError())) continue;
      return Wait::Interrupted;
    }
    for (std::size_t i = 1; i < n; ++i)
      if (fds[i].revents != 0) return Wait::Interrupted;
    if (fds[0].revents != 0) return Wait::Ready;
  }
}

bool EqualFold(std::string_view a, std::string_view b) {
  const CaseInsensitiveLess less;
  return !less(a, b) && !less(b, a);
}

// Header names must be tokens and values single lines: a name that is not
// is left out, and line breaks in a value become blanks, so no handler can
// split a reply by echoing outside text into a header.
std::string OneLine(std::string v) {
  std::replace_if(
      v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return v;
}

}  // namespace

// One request's byte stream, as the library reads and writes it: first the
// bytes the poller already read (the head, perhaps some body), then the
// socket. Every read and write waits at most until the connection's current
// deadline, and gives up at once when the server is closed hard.
class Connection final : public httplib::Stream {
 public:
  Connection(Socket sock, const Signal& kill, std::string pending)
      : sock_(sock), kill_(kill), buf_(std::move(pending)) {}

  bool is_readable() const override {
    return pos_ < buf_.size() || WaitFor(sock_, platform::kReadable, read_deadline, {&kill_}) == Wait::Ready;
  }
  bool is_writable() const override {
    return WaitFor(sock_, platform::kWritable, write_deadline, {&kill_}) == Wait::Ready;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == buf_.size()) {
      // Large reads (bodies) go straight to the caller.
      if (size >= kChunk) return Recv(ptr, size);
      buf_.resize(kChunk);
      const ssize_t got = Recv(buf_.data(), kChunk);
      buf_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      pos_ = 0;
      if (got <= 0) return got;
    }
    const std::size_t n = std::min(size, buf_.size() - pos_);
    std::memcpy(ptr, buf_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (size == 0) return 0;
    for (;;) {
      if (WaitFor(sock_, platform::kWritable, write_deadline, {&kill_}) != Wait::Ready) return -1;
      const ssize_t n = platform::SendSome(sock_, ptr, size);
      if (n >= 0) return n;
      const int err = platform::LastSocketError();
      if (!platform::WouldBlock(err) && !platform::Interrupted(err)) return -1;
    }
  }
  bool WriteAll(std::string_view s) {
    while (!s.empty()) {
      const ssize_t n = write(s.data(), s.size());
      if (n <= 0) return false;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = remote_ip;
    port = remote_port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = local_ip;
    port = local_port;
  }
  socket_t socket() const override { return sock_; }

  // What was read past the request: the start of the next one.
  std::string Leftover() const { return buf_.substr(pos_); }
  // Replaces the unread bytes (after a chunked body was decoded).
  void Replace(std::string pending) {
    buf_ = std::move(pending);
    pos_ = 0;
  }

  ssize_t Recv(char* ptr, std::size_t size) {
    for (;;) {
      if (WaitFor(sock_, platform::kReadable, read_deadline, {&kill_}) != Wait::Ready) return -1;
      const ssize_t n = platform::RecvSome(sock_, ptr, size);
      if (n >= 0) return n;
      const int err = platform::LastSocketError();
      if (!platform::WouldBlock(err) && !platform::Interrupted(err)) return -1;
    }
  }

  std::string remote_ip, local_ip;
  int remote_port = 0, local_port = 0;
  TimePoint read_deadline = kNever, write_deadline = kNever;
  // The request being served, filled in two steps: everything but the body
  // once the headers are in, the body once the library has read it.
  Request request;
  bool bad_target = false;
  // Whether the handler was reached; when not, the library answered by
  // itself and the connection is not kept.
  bool handled = false;
  std::function<void()> after_sent;
  // The request's body when its route streams it; else null.
  class StreamedBody* body = nullptr;

 private:
  static constexpr std::size_t kChunk = 4096;
  Socket sock_;
  const Signal& kill_;
  std::string buf_;
  std::size_t pos_ = 0;
};

// The body of a streamed request, read from its connection as the handler
// asks for it: up to its declared length, or decoded from its chunks, and
// never past the route's limit.
class StreamedBody {
 public:
  StreamedBody(Connection& c, bool chunked, std::uint64_t limit) : c_(c), limit_(limit) {
    if (chunked) chunks_.emplace([&c](char* p, std::size_t n) -> long { return c.read(p, n); }, "", limit);
  }

  Result<std::size_t> Read(char* buf, std::size_t n) {
    if (done_ || n == 0) return std::size_t{0};
    if (broken_) return Fail("request body: unreadable");
    if (chunks_) {
      const long got = chunks_->Read(buf, n);
      if (got < 0) {
        if (chunks_->Status() == 413) return Fail(ErrBodyTooLarge);
        broken_ = true;
        return Fail("request body: cut short or badly chunked");
      }
      done_ = got == 0;
      return static_cast<std::size_t>(got);
    }
    if (!left_) left_ = DeclaredLength(c_.request.Header("Content-Length"));
    // Refused before any of it is read.
    if (*left_ > limit_) return Fail(ErrBodyTooLarge);
    if (*left_ == 0) {
      done_ = true;
      return std::size_t{0};
    }
    const ssize_t got = c_.read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, *left_)));
    if (got <= 0) {
      broken_ = true;
      return Fail(got == 0 ? "request body: cut short" : "request body: read failed or timed out");
    }
    *left_ -= static_cast<std::uint64_t>(got);
    done_ = *left_ == 0;
    return static_cast<std::size_t>(got);
  }

  // Read to its end, so the connection may carry another request.
  bool Finished() const { return done_; }

  // Hands what was read past the end of a chunked body back to the
  // connection, as the start of the next request.
  void GiveBack() {
    if (chunks_) c_.Replace(chunks_->Rest() + c_.Leftover());
  }

 private:
  // The framing checks let only digits through; a length too large to hold
  // is past any limit.
  static std::uint64_t DeclaredLength(std::string_view text) {
    std::uint64_t n = 0;
    for (char ch : text) {
      if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
      n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    return n;
  }

  Connection& c_;
  std::uint64_t limit_;
  std::optional<framing::ChunkedReader> chunks_;
  std::optional<std::uint64_t> left_;  // of a body of declared length, once read
  bool done_ = false, broken_ = false;
};

namespace {

thread_local Connection* current_connection = nullptr;

void RunAfterSent(Connection& c) {
  auto f = std::exchange(c.after_sent, nullptr);
  if (!f) return;
  try {
    f();
  } catch (...) {
    logging::Error("http: after-sent hook threw", {{"path", c.request.path}});
  }
}

class Transport final : public httplib::Server {
 public:
  using httplib::Server::process_request;
  // The library never uses its listening socket here (we accept); it only
  // asks whether it is INVALID_SOCKET to tell if it is shutting down, and
  // then stops streaming replies. We stop them ourselves, through `kill`.
  void SetRunning(bool running) { svr_sock_ = running ? 0 : INVALID_SOCKET; }
};

// Where a connection held by the poller stands.
enum class Phase {
  Idle,     // kept alive, waiting for its next request
  Head,     // receiving a request's head
  Closing,  // answered by the transport; reading what the client still sends
};

// An open connection. The poller owns it between requests, a worker while
// it serves one.
struct Conn {
  Socket fd = kNoSocket;
  std::string in;           // received, not yet served
  std::size_t scanned = 0;  // how much of `in` HeadEnd has looked at
  TimePoint request_start;
  std::size_t served = 0;
  bool chunked = false;
  // Set when the request's route streams its body: the route's limit.
  std::optional<std::uint64_t> stream_limit;
  // The last request left its streamed body unread: the connection ends
  // with a lingering close.
  bool linger = false;
  std::string remote_ip, local_ip;
  int remote_port = 0, local_port = 0;
  // Poller-only bookkeeping.
  Phase phase = Phase::Head;
  TimePoint deadline = kNever;
  std::multimap<TimePoint, Conn*>::iterator timer;
  std::list<std::unique_ptr<Conn>>::iterator where;  // in idle_ or busy_
  bool parked = false;
};

constexpr auto kWorkerLinger = std::chrono::seconds(5);
constexpr auto kClosingLinger = std::chrono::seconds(2);
// Kept free of the open-file limit for the database, logs and backups.
constexpr std::size_t kReservedFiles = 128;

}  // namespace

struct Server::Impl {
  ServerOptions options;
  std::size_t connection_limit = 0;
  int port = 0;
  Transport transport;
  Handler handler;
  StreamedBodies streamed;
  // Graceful shutdown: stop accepting, close connections that wait for a
  // request. Hard close: abort every read and write in progress. Wake: a
  // worker handed a connection back.
  Signal draining, kill, wake;
  std::atomic<bool> stopping{false}, killed{false};

  std::mutex mu;
  std::condition_variable work_cv;   // workers wait here for requests
  std::condition_variable state_cv;  // Shutdown waits here
  Socket listen_fd = kNoSocket;
  bool served = false, accepting = false, shutting_down = false, finished = false;
  std::deque<std::unique_ptr<Conn>> queue;      // heads read, waiting for a worker
  std::vector<std::unique_ptr<Conn>> returned;  // served, back to the poller
  std::map<std::thread::id, std::thread> workers;
  std::vector<std::thread::id> ended;  // workers that have returned
  std::size_t idle_workers = 0;
  std::size_t open_connections = 0;  // accepted and not yet closed
  bool stop_workers = false;

  // The poller's own state; only its thread touches it.
  platform::WatchSet* watch_set = nullptr;
  std::list<std::unique_ptr<Conn>> idle_;  // Phase::Idle, longest idle first
  std::list<std::unique_ptr<Conn>> busy_;  // Head and Closing, oldest first
  std::multimap<TimePoint, Conn*> timers_;
  std::vector<std::unique_ptr<Conn>> closed_;  // freed once an event batch is done
  bool listening_ = false;

  void Configure();
  Result<void> Poll();
  void Accept();
  void Park(std::unique_ptr<Conn> c, Phase phase, TimePoint deadline);
  std::unique_ptr<Conn> Unpark(Conn* c);
  void Repark(Conn* c, Phase phase, TimePoint deadline);
  void CloseParked(Conn* c);
  void PauseListening();
  void OnReadable(Conn* c);
  void HeadReady(Conn* c, std::size_t end);
  std::optional<std::uint64_t> StreamLimit(std::string_view head) const;
  void Answer(Conn* c, int status);
  void ParkReturned(std::unique_ptr<Conn> c);
  void Dispatch(std::unique_ptr<Conn> c);
  void CloseConn(std::unique_ptr<Conn> c);
  void WorkerLoop();
  bool ServeOne(Conn& conn);
  void OnHeaders(Connection& c, httplib::Request& req);
  void OnRequest(const httplib::Request& req, httplib::Response& res);
  void ReapWorkers(std::unique_lock<std::mutex>& lock);
  Result<void> Stop(std::chrono::milliseconds grace);
};

void Server::Impl::Configure() {
  auto route = [this](const httplib::Request& req, httplib::Response& res) { OnRequest(req, res); };
  transport.Get("/", route);
  transport.Post("/", route);
  transport.Put("/", route);
  transport.Patch("/", route);
  transport.Delete("/", route);
  transport.Options("/", route);
  // Streamed bodies; the library's content reader is never called.
  const httplib::Server::HandlerWithContentReader unread =
      [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader&) {
        OnRequest(req, res);
      };
  transport.Post("/stream", unread);
  transport.Put("/stream", unread);
  transport.Patch("/stream", unread);
  transport.Delete("/stream", unread);
  transport.SetRunning(true);
  transport.set_payload_max_length(options.max_body_bytes);
  // Only the reply header "Keep-Alive: timeout=, max=" reads these.
  transport.set_keep_alive_timeout(std::max<time_t>(
      1, static_cast<time_t>(std::chrono::ceil<std::chrono::seconds>(options.idle_timeout).count())));
  transport.set_keep_alive_max_count(kMaxRequestsPerConnection);
  // The library calls its logger once a reply has been written (or its
  // writing has failed): the moment for after_sent.
  transport.set_logger([](const httplib::Request&, const httplib::Response&) {
    if (Connection* c = current_connection) RunAfterSent(*c);
  });
  transport.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res = httplib::Response();
    res.status = 500;
    res.set_content("Internal Server Error", "text/plain; charset=utf-8");
  });
  // Answers the library makes by itself get the security headers; the
  // handler's own answers have them from the router already.
  transport.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        const Connection* c = current_connection;
        if (c != nullptr && c->handled) return httplib::Server::HandlerResponse::Unhandled;
        if (!res.has_header("X-Content-Type-Options")) res.set_header("X-Content-Type-Options", "nosniff");
        if (!res.has_header("X-Frame-Options")) res.set_header("X-Frame-Options", "DENY");
        if (!res.has_header("Content-Security-Policy"))
          res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
        return httplib::Server::HandlerResponse::Unhandled;
      }));
}

// --- The poller -----------------------------------------------------------

namespace {
// epoll's data for the two descriptors that are not connections.
char kListenTag, kWakeTag, kDrainTag;
}  // namespace

void Server::Impl::Park(std::unique_ptr<Conn> c, Phase phase, TimePoint deadline) {
  Conn* raw = c.get();
  raw->phase = phase;
  raw->deadline = deadline;
  raw->timer = timers_.emplace(deadline, raw);
  auto& list = phase == Phase::Idle ? idle_ : busy_;
  list.push_back(std::move(c));
  raw->where = std::prev(list.end());
  if (!raw->parked) {
    if (!watch_set->Add(raw->fd, raw)) {
      // Cannot be watched (out of memory): give it up.
      CloseConn(Unpark(raw));
      return;
    }
    raw->parked = true;
  }
}

std::unique_ptr<Conn> Server::Impl::Unpark(Conn* c) {
  timers_.erase(c->timer);
  auto& list = c->phase == Phase::Idle ? idle_ : busy_;
  std::unique_ptr<Conn> owned = std::move(*c->where);
  list.erase(c->where);
  if (c->parked) {
    watch_set->Remove(c->fd);
    c->parked = false;
  }
  return owned;
}

void Server::Impl::Repark(Conn* c, Phase phase, TimePoint deadline) {
  timers_.erase(c->timer);
  auto& from = c->phase == Phase::Idle ? idle_ : busy_;
  auto& to = phase == Phase::Idle ? idle_ : busy_;
  to.splice(to.end(), from, c->where);  // `where` stays valid
  c->phase = phase;
  c->deadline = deadline;
  c->timer = timers_.emplace(deadline, c);
}

void Server::Impl::CloseParked(Conn* c) { CloseConn(Unpark(c)); }

void Server::Impl::CloseConn(std::unique_ptr<Conn> c) {
  if (c->fd != kNoSocket) platform::CloseSocket(c->fd);
  c->fd = kNoSocket;
  {
    std::lock_guard lock(mu);
    --open_connections;
    state_cv.notify_all();
  }
  // Events of this batch may still name it.
  closed_.push_back(std::move(c));
}

void Server::Impl::Accept() {
  for (int i = 0; i < 64; ++i) {
    int err = 0;
    const Socket sock = platform::AcceptConnection(listen_fd, err);
    if (sock == kNoSocket) {
      if (platform::AcceptFailureIsTransient(err)) return;
      // A shortage that passes (file descriptors, memory): stop listening
      // for a moment instead of spinning on the ready socket.
      return PauseListening();
    }
    std::size_t open;
    {
      std::lock_guard lock(mu);
      open = open_connections;
    }
    if (open >= connection_limit) {
      // Make room: the longest-idle kept-alive connection first, then the
      // oldest one still sending its head. Connections whose request is
      // being served are never dropped; when all are, the new one is told.
      Conn* victim = !idle_.empty() ? idle_.front().get() : !busy_.empty() ? busy_.front().get() : nullptr;
      if (victim == nullptr) {
        const std::string busy = framing::OwnAnswer(503);
        (void)platform::SendSome(sock, busy.data(), busy.size());
        platform::CloseSocket(sock);
        continue;
      }
      CloseParked(victim);
    }
    auto c = std::make_unique<Conn>();
    c->fd = sock;
    c->request_start = Steady::now();
    {
      std::lock_guard lock(mu);
      ++open_connections;
    }
    Park(std::move(c), Phase::Head, Steady::now() + options.read_header_timeout);
  }
}

void Server::Impl::PauseListening() {
  if (listening_) watch_set->Remove(listen_fd);
  listening_ = false;  // Poll listens again shortly
}

void Server::Impl::OnReadable(Conn* c) {
  char buf[16384];
  for (int reads = 0;; ++reads) {
    const ssize_t n = platform::RecvSome(c->fd, buf, sizeof buf);
    if (n < 0) {
      const int err = platform::LastSocketError();
      if (platform::Interrupted(err)) continue;
      if (platform::WouldBlock(err)) return;
      return CloseParked(c);
    }
    if (n == 0) return CloseParked(c);
    if (c->phase == Phase::Closing) {
      // Read and dropped, a share at a time: a client still sending a large
      // body must not hold the poller past the linger.
      if (Steady::now() >= c->deadline) return CloseParked(c);
      if (reads >= 64) return;
      continue;
    }
    std::string_view got(buf, static_cast<std::size_t>(n));
    if (c->phase == Phase::Idle) {
      // Blank lines between requests are allowed and skipped.
      while (got.starts_with("\r\n")) got.remove_prefix(2);
      if (got.empty()) continue;
      c->request_start = Steady::now();
      Repark(c, Phase::Head, c->request_start + options.read_header_timeout);
    }
    c->in.append(got);
    const std::size_t end = framing::HeadEnd(c->in, c->scanned);
    c->scanned = c->in.size();
    if (end != std::string::npos) return HeadReady(c, end);
    if (c->in.size() > options.max_header_bytes) return Answer(c, 431);
    if (static_cast<std::size_t>(n) < sizeof buf) return;
  }
}

void Server::Impl::HeadReady(Conn* c, std::size_t end) {
  if (end > options.max_header_bytes) return Answer(c, 431);
  const std::string_view text = std::string_view(c->in).substr(0, end);
  c->stream_limit = StreamLimit(text);
  // A streamed body is held to its route's limit as it is read.
  const framing::Head head = framing::Check(text, c->stream_limit ? UINT64_MAX : options.max_body_bytes);
  if (head.status != 0) return Answer(c, head.status);
  c->chunked = head.chunked;
  Dispatch(Unpark(c));
}

std::optional<std::uint64_t> Server::Impl::StreamLimit(std::string_view head) const {
  if (!streamed) return std::nullopt;
  const framing::Line line = framing::RequestLine(head);
  // The methods whose body the library can leave to a handler.
  if (line.method != "POST" && line.method != "PUT" && line.method != "PATCH" && line.method != "DELETE")
    return std::nullopt;
  const auto target = ParseTarget(line.target);
  if (!target) return std::nullopt;
  return streamed(line.method, target->path);
}

// The transport's own answer, then a lingering close: what the client still
// sends is read and dropped for a moment, so that closing with unread
// bytes does not reset the connection before the client has the answer.
void Server::Impl::Answer(Conn* c, int status) {
  const std::string a = framing::OwnAnswer(status);
  // The socket's send buffer is empty here, and the answer is small.
  (void)platform::SendSome(c->fd, a.data(), a.size());
  platform::ShutdownSend(c->fd);
  c->in.clear();
  c->in.shrink_to_fit();
  Repark(c, Phase::Closing, Steady::now() + kClosingLinger);
}

void Server::Impl::ParkReturned(std::unique_ptr<Conn> c) {
  if (c->linger) {
    // The reply is out; the unread body is read and dropped for a moment
    // rather than reset under the client before it has the reply.
    c->linger = false;
    platform::ShutdownSend(c->fd);
    c->in.clear();
    c->in.shrink_to_fit();
    Park(std::move(c), Phase::Closing, Steady::now() + kClosingLinger);
    return;
  }
  // A client that sent its next request with the last one (pipelining)
  // has its head served at once.
  std::size_t skip = 0;
  while (c->in.compare(skip, 2, "\r\n") == 0) skip += 2;
  c->in.erase(0, skip);
  c->scanned = 0;
  if (c->in.empty()) {
    Park(std::move(c), Phase::Idle, Steady::now() + options.idle_timeout);
    return;
  }
  c->request_start = Steady::now();
  Conn* raw = c.get();
  Park(std::move(c), Phase::Head, raw->request_start + options.read_header_timeout);
  if (raw->fd == kNoSocket) return;
  const std::size_t end = framing::HeadEnd(raw->in);
  raw->scanned = raw->in.size();
  if (end != std::string::npos) return HeadReady(raw, end);
  if (raw->in.size() > options.max_header_bytes) Answer(raw, 431);
}

Result<void> Server::Impl::Poll() {
  std::vector<void*> events(256);
  const auto watch = [&](Socket fd, void* tag) { return watch_set->Add(fd, tag); };
  if (!watch(wake.Handle(), &kWakeTag) || !watch(draining.Handle(), &kDrainTag) ||
      !watch(listen_fd, &kListenTag))
    return Fail("epoll: " + platform::SocketErrorText(platform::LastSocketError()));
  listening_ = true;

  bool draining_now = false;
  while (!draining_now) {
    int timeout = -1;
    if (!timers_.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first - Steady::now());
      timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    }
    if (!listening_) timeout = timeout < 0 ? 50 : std::min(timeout, 50);
    const int n = watch_set->Wait(events, timeout);
    if (n < 0 && !platform::Interrupted(platform::LastSocketError()))
      return Fail("epoll: " + platform::SocketErrorText(platform::LastSocketError()));
    bool woken = false;
    for (int i = 0; i < n; ++i) {
      void* tag = events[static_cast<std::size_t>(i)];
      if (tag == &kDrainTag) {
        draining_now = true;
      } else if (tag == &kWakeTag) {
        woken = true;
      } else if (tag == &kListenTag) {
        Accept();
      } else {
        Conn* c = static_cast<Conn*>(tag);
        if (c->fd != kNoSocket && c->parked) OnReadable(c);
      }
    }
    if (woken) {
      wake.Clear();
      std::vector<std::unique_ptr<Conn>> back;
      {
        std::lock_guard lock(mu);
        back.swap(returned);
      }
      for (auto& c : back) ParkReturned(std::move(c));
    }
    const TimePoint now = Steady::now();
    while (!timers_.empty() && timers_.begin()->first <= now) CloseParked(timers_.begin()->second);
    closed_.clear();
    if (!listening_) {
      std::lock_guard lock(mu);
      if (open_connections < connection_limit && watch(listen_fd, &kListenTag)) listening_ = true;
    }
  }

  // Draining: connections waiting for a request are closed; those being
  // served finish on their workers.
  while (!idle_.empty()) CloseParked(idle_.front().get());
  while (!busy_.empty()) CloseParked(busy_.front().get());
  closed_.clear();
  std::vector<std::unique_ptr<Conn>> back;
  {
    std::lock_guard lock(mu);
    accepting = false;
    back.swap(returned);
  }
  for (auto& c : back) CloseConn(std::move(c));
  closed_.clear();
  return {};
}

// --- The workers ----------------------------------------------------------

void Server::Impl::Dispatch(std::unique_ptr<Conn> c) {
  std::unique_lock lock(mu);
  // Workers that ended for idleness still count against the limit until
  // they are joined; join them first, or a full map would never start a
  // worker again.
  ReapWorkers(lock);
  queue.push_back(std::move(c));
  if (queue.size() > idle_workers && workers.size() < options.max_active) {
    std::thread t([this] { WorkerLoop(); });
    const auto id = t.get_id();
    workers.emplace(id, std::move(t));
  } else {
    work_cv.notify_one();
  }
}

void Server::Impl::ReapWorkers(std::unique_lock<std::mutex>&) {
  for (const auto id : ended) {
    auto it = workers.find(id);
    if (it == workers.end()) continue;
    // It has let go of the lock for good; what is left of it is returning.
    it->second.join();
    workers.erase(it);
  }
  ended.clear();
}

void Server::Impl::WorkerLoop() {
  std::unique_lock lock(mu);
  ReapWorkers(lock);
  for (;;) {
    ++idle_workers;
    const bool got = work_cv.wait_for(lock, kWorkerLinger, [&] { return stop_workers || !queue.empty(); });
    --idle_workers;
    if (queue.empty()) {
      if (stop_workers) return;
      if (!got) {
        // Idle for a while: this thread ends, and the next worker to start
        // joins it.
        ended.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    std::unique_ptr<Conn> c = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    const bool keep = !killed && ServeOne(*c);
    lock.lock();
    if ((keep || c->linger) && !shutting_down) {
      returned.push_back(std::move(c));
      wake.Raise();
    } else {
      platform::CloseSocket(c->fd);
      --open_connections;
      state_cv.notify_all();
    }
  }
}

bool Server::Impl::ServeOne(Conn& conn) {
  if (conn.served == 0) {
    platform::PeerAddress(conn.fd, conn.remote_ip, conn.remote_port);
    platform::LocalAddress(conn.fd, conn.local_ip, conn.local_port);
  }
  Connection c(conn.fd, kill, std::move(conn.in));
  c.remote_ip = conn.remote_ip;
  c.remote_port = conn.remote_port;
  c.local_ip = conn.local_ip;
  c.local_port = conn.local_port;
  c.read_deadline = conn.request_start + options.read_timeout;
  c.write_deadline = Steady::now() + options.write_timeout;

  conn.linger = false;
  std::optional<StreamedBody> streamed_body;
  if (conn.stream_limit) {
    streamed_body.emplace(c, conn.chunked, *conn.stream_limit);
    c.body = &*streamed_body;
  } else {
    // The head is whole in the buffer. A chunked body is decoded here, so
    // the library reads a plain length; the body of a GET, HEAD or OPTIONS
    // is read and dropped, as the library would leave it on the connection
    // to be read as the next request.
    std::string pending = c.Leftover();
    const std::size_t end = framing::HeadEnd(pending);
    const std::string head = pending.substr(0, end);
    const std::string_view method = framing::RequestLine(head).method;
    const bool drop = method == "GET" || method == "HEAD" || method == "OPTIONS";
    if (conn.chunked) {
      std::string body, rest;
      const framing::ReadFn recv = [&c](char* p, std::size_t n) -> long { return c.Recv(p, n); };
      const int status = framing::ReadChunked(recv, pending.substr(end), options.max_body_bytes, body, rest);
      if (status != 0) {
        c.write_deadline = Steady::now() + options.write_timeout;
        c.WriteAll(framing::OwnAnswer(status));
        return false;
      }
      if (drop) body.clear();
      c.Replace(framing::WithLength(head, body.size()) + body + rest);
    } else if (drop) {
      // The framing checks let only a length within the body limit through.
      std::uint64_t left = framing::DeclaredLength(head);
      const std::size_t have = std::min<std::uint64_t>(left, pending.size() - end);
      left -= have;
      std::string rest = pending.substr(end + have);
      char scratch[16384];
      while (left > 0) {
        const ssize_t got =
            c.Recv(scratch, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof scratch)));
        if (got <= 0) return false;
        left -= static_cast<std::uint64_t>(got);
      }
      c.Replace(framing::WithLength(head, 0) + rest);
    }
  }

  current_connection = &c;
  bool closed_by_client = false;
  const bool last = conn.served + 1 >= kMaxRequestsPerConnection || stopping.load();
  const bool ok =
      transport.process_request(c, last, closed_by_client, [&](httplib::Request& req) { OnHeaders(c, req); });
  RunAfterSent(c);  // in case the library skipped its logger
  current_connection = nullptr;
  ++conn.served;
  const bool body_read = !streamed_body || streamed_body->Finished();
  if (streamed_body && body_read) streamed_body->GiveBack();
  conn.in = c.Leftover();
  conn.linger = !body_read;
  return ok && c.handled && !closed_by_client && !last && body_read;
}

void Server::Impl::OnHeaders(Connection& c, httplib::Request& req) {
  c.write_deadline = Steady::now() + options.write_timeout;

  Request& r = c.request;
  r = Request();
  r.method = req.method;
  r.target = req.target;
  auto parsed = ParseTarget(req.target);
  if (parsed) {
    r.path = std::move(parsed->path);
    r.query = std::move(parsed->query);
  } else {
    c.bad_target = true;
  }
  for (const auto& [k, v] : req.headers) {
    if (EqualFold(k, "REMOTE_ADDR") || EqualFold(k, "REMOTE_PORT") || EqualFold(k, "LOCAL_ADDR") ||
        EqualFold(k, "LOCAL_PORT"))
      continue;
    r.headers.emplace(k, v);
  }
  r.remote_addr = c.remote_ip;
  r.remote_port = c.remote_port;

  // A request without Content-Length or Transfer-Encoding has no body; the
  // library would otherwise read one until the client closes the connection.
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
    req.headers.emplace("Content-Length", "0");

  // What the library would otherwise do on its own; see the top of the file.
  req.ranges.clear();
  req.headers.erase("Accept-Encoding");
  req.path = c.body != nullptr ? "/stream" : "/";
}

void Server::Impl::OnRequest(const httplib::Request& req, httplib::Response& res) {
  Connection& c = *current_connection;
  c.handled = true;
  Request& r = c.request;
  // The library's request object is its own local, not const: taking the
  // body saves copying uploads of many megabytes.
  r.body = std::move(const_cast<httplib::Request&>(req).body);
  if (StreamedBody* body = c.body)
    r.SetValue(BodyStream{[body](char* buf, std::size_t n) { return body->Read(buf, n); }});

  Response w;
  if (c.bad_target) {
    w.status = 400;
    w.SetHeader("Content-Type", "text/plain; charset=utf-8");
    w.body = "400 Bad Request";
  } else {
    // The router recovers from handler exceptions itself; this is the last
    // line, so that one request's fault never ends the process.
    std::string what;
    try {
      handler(r, w);
    } catch (const std::exception& e) {
      what = e.what();
      if (what.empty()) what = "exception";
    } catch (...) {
      what = "unknown exception";
    }
    if (!what.empty()) {
      logging::Error("http: handler threw", {{"path", r.path}, {"err", what}});
      w = Response();
      w.status = 500;
      w.SetHeader("Content-Type", "text/plain; charset=utf-8");
      w.body = "Internal Server Error";
    }
  }
  if (c.body != nullptr) {
    // Reading the body took the request's read time; the reply gets its
    // own write time from here.
    c.write_deadline = Steady::now() + options.write_timeout;
    if (!c.body->Finished()) res.set_header("Connection", "close");
  }

  res.status = w.status;
  for (auto& [k, v] : w.headers) {
    if (!framing::IsToken(k)) continue;
    // The stream's writer sets its own type and framing.
    if (w.stream && (EqualFold(k, "Content-Type") || EqualFold(k, "Content-Length"))) continue;
    res.headers.emplace(k, OneLine(v));
  }
  std::optional<std::size_t> declared;
  if (w.stream) {
    const std::string text = w.Header("Content-Length");
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size() && n > 0) declared = n;
  }
  if (w.stream && declared) {
    // A stream of a length known beforehand goes out with that length, as a
    // plain body would; one that writes more or less is cut off, so the
    // client sees a broken transfer rather than a wrong body.
    std::string type = OneLine(w.Header("Content-Type"));
    if (type.empty()) type = "application/octet-stream";
    res.set_content_provider(
        *declared, type,
        [stream = std::move(w.stream), path = r.path, length = *declared](size_t, size_t,
                                                                          httplib::DataSink& sink) {
          std::size_t sent = 0;
          const Sink out = [&](std::string_view b) {
            if (b.size() > length - sent) return false;
            sent += b.size();
            return b.empty() || sink.write(b.data(), b.size());
          };
          Result<void> done;
          try {
            done = stream(out);
          } catch (...) {
            done = Fail("stream threw");
          }
          if (done && sent != length) done = Fail("stream wrote " + std::to_string(sent) + " of its bytes");
          if (!done) {
            logging::Warn("http: reply stream failed", {{"path", path}, {"err", done.error()}});
            return false;
          }
          return true;
        });
  } else if (w.stream) {
    std::string type = OneLine(w.Header("Content-Type"));
    if (type.empty()) type = "application/octet-stream";
    res.set_chunked_content_provider(type, [stream = std::move(w.stream), path = r.path](
                                               size_t, httplib::DataSink& sink) {
      const Sink out = [&sink](std::string_view b) { return b.empty() || sink.write(b.data(), b.size()); };
      Result<void> done;
      try {
        done = stream(out);
      } catch (...) {
        done = Fail("stream threw");
      }
      if (!done) {
        // Returning false leaves the chunked body unterminated and the
        // connection is dropped: the client sees a broken transfer.
        logging::Warn("http: reply stream failed", {{"path", path}, {"err", done.error()}});
        return false;
      }
      sink.done();
      return true;
    });
  } else {
    res.body = std::move(w.body);
  }
  c.after_sent = std::move(w.after_sent);
}

Result<void> Server::Impl::Stop(std::chrono::milliseconds grace) {
  std::unique_lock lock(mu);
  if (shutting_down) {
    state_cv.wait(lock, [&] { return finished; });
    return {};
  }
  shutting_down = true;
  stopping = true;
  draining.Raise();
  state_cv.wait(lock, [&] { return !accepting; });
  if (listen_fd != kNoSocket) {
    platform::CloseSocket(listen_fd);
    listen_fd = kNoSocket;
  }
  const bool in_time =
      state_cv.wait_until(lock, Steady::now() + grace, [&] { return open_connections == 0; });
  if (!in_time) {
    killed = true;
    kill.Raise();
    state_cv.wait(lock, [&] { return open_connections == 0; });
  }
  stop_workers = true;
  work_cv.notify_all();
  std::map<std::thread::id, std::thread> joining = std::move(workers);
  workers.clear();
  ended.clear();
  lock.unlock();
  for (auto& [id, t] : joining) t.join();
  transport.SetRunning(false);
  lock.lock();
  finished = true;
  state_cv.notify_all();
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
  const Socket fd = TRY(platform::ListenTCP(host_text, port, addr, bound_port));

  auto impl = std::make_unique<Impl>();
  if (!impl->draining.Valid() || !impl->kill.Valid() || !impl->wake.Valid()) {
    const int err = platform::LastSocketError();
    platform::CloseSocket(fd);
    return Fail("listen tcp " + addr + ": eventfd: " + platform::SocketErrorText(err));
  }
  impl->options = options;
  const std::size_t files = platform::RaiseOpenFileLimit();
  impl->connection_limit = std::max<std::size_t>(
      1, std::min(options.max_connections, files > 2 * kReservedFiles ? files - kReservedFiles : files / 2));
  impl->port = bound_port;
  impl->listen_fd = fd;
  impl->Configure();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Result<void> Server::Serve(Handler handler, StreamedBodies streamed) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.served) return Fail("serve: already serving");
    s.served = true;
    if (s.shutting_down) return {};
    s.handler = std::move(handler);
    s.streamed = std::move(streamed);
    s.accepting = true;
  }
  platform::WatchSet watch_set;
  s.watch_set = &watch_set;
  Result<void> result = !watch_set.Valid()
                            ? Fail("epoll: " + platform::SocketErrorText(platform::LastSocketError()))
                            : s.Poll();
  if (!result) {
    // Nothing more is accepted; what is parked is closed.
    while (!s.idle_.empty()) s.CloseParked(s.idle_.front().get());
    while (!s.busy_.empty()) s.CloseParked(s.busy_.front().get());
    s.closed_.clear();
    std::lock_guard lock(s.mu);
    s.accepting = false;
  }
  s.watch_set = nullptr;
  std::lock_guard lock(s.mu);
  s.state_cv.notify_all();
  return result;
}

Result<void> Server::Shutdown(std::chrono::milliseconds grace) { return impl_->Stop(grace); }

void Server::Close() { (void)impl_->Stop(std::chrono::milliseconds(0)); }

}  // namespace tavro::httpx
