// The one place that knows the HTTP library. It is used for what it does
// well, parsing requests and writing replies (process_request); accepting,
// connection threads, keep-alive, deadlines and shutdown are ours, because
// the library's own loop has a fixed thread pool that idle keep-alive
// connections exhaust, per-read rather than per-request time limits, and no
// way to wait for active requests while closing idle ones.
//
// Library behaviours this file undoes or works around:
// - It answers a Range header on any reply with a slice of the body, and
//   compresses bodies when the client accepts gzip or brotli; our handlers
//   own their replies, so both are switched off per request.
// - It adds pseudo-headers (REMOTE_ADDR, LOCAL_PORT, ...) to the request;
//   they are dropped, so a client cannot pose as another address.
// - Its route table matches paths with std::regex, which recurses per
//   character; every request is routed under the fixed path "/" instead.
// - It answers by itself, before any handler: 400 for a request line it
//   does not accept (methods outside GET, HEAD, POST, PUT, DELETE, OPTIONS,
//   PATCH; a target with a second "?"), 414 for a target past 8 KiB, 416 for
//   an unreadable Range header, and 413 past max_body_bytes.
#include "httpx/server.hpp"

#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "httpx/target.hpp"
#include "logging/logging.hpp"

namespace tavro::httpx {
namespace {

using Steady = std::chrono::steady_clock;
using TimePoint = Steady::time_point;
constexpr TimePoint kNever = TimePoint::max();

// Requests served on one connection before it is closed, so that the
// library's "Keep-Alive: max=" header tells the truth.
constexpr std::size_t kMaxRequestsPerConnection = 1000;

std::string ErrnoText(int err) {
  char buf[256];
  std::string s = strerror_r(err, buf, sizeof buf);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] += 32;
  return s;
}

// A latch that any number of poll() calls can wait on at once.
class Signal {
 public:
  Signal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Signal() {
    if (fd_ >= 0) ::close(fd_);
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  bool Valid() const { return fd_ >= 0; }
  void Raise() {
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

enum class Wait { Ready, TimedOut, Interrupted };

// Waits for `events` on `fd` until `deadline`; a raised signal wins over
// readiness.
Wait WaitFor(int fd, short events, TimePoint deadline, std::initializer_list<const Signal*> signals) {
  for (;;) {
    const TimePoint now = Steady::now();
    if (now >= deadline) return Wait::TimedOut;
    int ms = -1;
    if (deadline != kNever) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {fd, events, 0};
    for (const Signal* s : signals) fds[n++] = {s->fd(), POLLIN, 0};
    const int rc = ::poll(fds, n, ms);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Wait::Interrupted;
    }
    for (nfds_t i = 1; i < n; ++i)
      if (fds[i].revents != 0) return Wait::Interrupted;
    if (fds[0].revents != 0) return Wait::Ready;
  }
}

void SplitAddress(const sockaddr_storage& ss, std::string& ip, int& port) {
  ip.clear();
  port = 0;
  sockaddr_storage a = ss;
  if (a.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    // A dual-stack socket shows IPv4 peers as ::ffff:a.b.c.d; name them as
    // the IPv4 addresses they are.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      sockaddr_in in4{};
      in4.sin_family = AF_INET;
      in4.sin_port = in6->sin6_port;
      std::memcpy(&in4.sin_addr, in6->sin6_addr.s6_addr + 12, 4);
      std::memset(&a, 0, sizeof a);
      std::memcpy(&a, &in4, sizeof in4);
    }
  }
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  const socklen_t len = a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&a), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(serv);
  }
}

// Header names must be tokens and values single lines: a name that is not
// is left out, and line breaks in a value become blanks, so no handler can
// split a reply by echoing outside text into a header.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127) return false;
    if (std::strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr) return false;
  }
  return true;
}

bool EqualFold(std::string_view a, std::string_view b) {
  const CaseInsensitiveLess less;
  return !less(a, b) && !less(b, a);
}

std::string OneLine(std::string v) {
  std::replace_if(
      v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return v;
}

}  // namespace

// One accepted connection, as the library's byte stream. Every read and
// write waits at most until the connection's current deadline, and gives up
// at once when the server is closed hard.
class Connection final : public httplib::Stream {
 public:
  Connection(int sock, const Signal& kill) : sock_(sock), kill_(kill) {}

  bool is_readable() const override {
    return pos_ < len_ || WaitFor(sock_, POLLIN, read_deadline, {&kill_}) == Wait::Ready;
  }
  bool is_writable() const override {
    return WaitFor(sock_, POLLOUT, write_deadline, {&kill_}) == Wait::Ready;
  }

  ssize_t read(char* ptr, size_t size) override {
    const ssize_t n = Read(ptr, size);
    if (n > 0 && in_headers) {
      if (static_cast<std::size_t>(n) > header_budget) return -1;  // headers too large: hang up
      header_budget -= static_cast<std::size_t>(n);
    }
    return n;
  }

  ssize_t Read(char* ptr, size_t size) {
    if (pos_ == len_) {
      // Large reads (bodies) go straight to the caller.
      if (size >= sizeof buf_) return Recv(ptr, size);
      const ssize_t got = Recv(buf_, sizeof buf_);
      if (got <= 0) return got;
      pos_ = 0;
      len_ = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (size == 0) return 0;
    for (;;) {
      if (WaitFor(sock_, POLLOUT, write_deadline, {&kill_}) != Wait::Ready) return -1;
      // MSG_NOSIGNAL: a peer that has gone is an error here, not SIGPIPE.
      const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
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

  bool Buffered() const { return pos_ < len_; }

  std::string remote_ip, local_ip;
  int remote_port = 0, local_port = 0;
  TimePoint read_deadline = kNever, write_deadline = kNever;
  TimePoint request_start;
  // While the request line and headers are read, how many more bytes they
  // may take.
  bool in_headers = false;
  std::size_t header_budget = 0;
  // The request being served, filled in two steps: everything but the body
  // once the headers are in, the body once the library has read it.
  Request request;
  bool bad_target = false;
  std::function<void()> after_sent;

 private:
  ssize_t Recv(char* ptr, std::size_t size) {
    for (;;) {
      if (WaitFor(sock_, POLLIN, read_deadline, {&kill_}) != Wait::Ready) return -1;
      const ssize_t n = ::recv(sock_, ptr, size, 0);
      if (n >= 0) return n;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
  }

  int sock_;
  const Signal& kill_;
  char buf_[4096];
  std::size_t pos_ = 0, len_ = 0;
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

struct Accepted {
  int sock;
  TimePoint at;
};

}  // namespace

struct Server::Impl {
  ServerOptions options;
  int port = 0;
  Transport transport;
  Handler handler;
  // Graceful shutdown: stop accepting, close connections that wait for a
  // request. Hard close: abort every read and write in progress.
  Signal draining, kill;

  std::mutex mu;
  std::condition_variable work_cv;   // workers wait here for connections
  std::condition_variable state_cv;  // Shutdown waits here
  int listen_fd = -1;
  bool served = false, accepting = false, shutting_down = false, finished = false;
  std::deque<Accepted> queue;
  std::vector<std::thread> workers;
  std::size_t idle_workers = 0;
  std::size_t open_connections = 0;  // accepted and not yet closed
  bool stop_workers = false;

  void Configure();
  void Enqueue(Accepted a);
  void WorkerLoop();
  void ServeConnection(const Accepted& a);
  void OnHeaders(Connection& c, httplib::Request& req);
  void OnRequest(const httplib::Request& req, httplib::Response& res);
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
}

void Server::Impl::Enqueue(Accepted a) {
  std::lock_guard lock(mu);
  queue.push_back(a);
  ++open_connections;
  if (queue.size() > idle_workers && workers.size() < options.max_connections) {
    workers.emplace_back([this] { WorkerLoop(); });
  } else {
    work_cv.notify_one();
  }
}

void Server::Impl::WorkerLoop() {
  std::unique_lock lock(mu);
  for (;;) {
    ++idle_workers;
    work_cv.wait(lock, [&] { return stop_workers || !queue.empty(); });
    --idle_workers;
    if (queue.empty()) return;
    const Accepted a = queue.front();
    queue.pop_front();
    lock.unlock();
    ServeConnection(a);
    lock.lock();
    --open_connections;
    state_cv.notify_all();
  }
}

void Server::Impl::ServeConnection(const Accepted& a) {
  Connection c(a.sock, kill);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(a.sock, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
    SplitAddress(ss, c.remote_ip, c.remote_port);
  len = sizeof ss;
  if (::getsockname(a.sock, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
    SplitAddress(ss, c.local_ip, c.local_port);
  current_connection = &c;

  for (std::size_t served = 0;; ++served) {
    const bool first = served == 0;
    // A new connection has the header time limit for its first request; a
    // kept-alive one the idle time to start its next. A graceful shutdown
    // closes connections that are waiting here.
    const TimePoint wait_until =
        first ? a.at + options.read_header_timeout : Steady::now() + options.idle_timeout;
    if (!c.Buffered() && WaitFor(a.sock, POLLIN, wait_until, {&draining, &kill}) != Wait::Ready) break;
    c.request_start = first ? a.at : Steady::now();
    c.read_deadline = c.request_start + options.read_header_timeout;
    c.write_deadline = c.read_deadline + options.write_timeout;
    c.bad_target = false;
    c.in_headers = true;
    c.header_budget = options.max_header_bytes;

    bool closed_by_client = false;
    const bool last = served + 1 >= kMaxRequestsPerConnection;
    const bool ok = transport.process_request(c, last, closed_by_client,
                                              [&](httplib::Request& req) { OnHeaders(c, req); });
    RunAfterSent(c);  // in case the library skipped its logger
    if (!ok || closed_by_client || last) break;
  }

  current_connection = nullptr;
  ::close(a.sock);
}

void Server::Impl::OnHeaders(Connection& c, httplib::Request& req) {
  const TimePoint now = Steady::now();
  c.in_headers = false;
  c.read_deadline = c.request_start + options.read_timeout;
  c.write_deadline = now + options.write_timeout;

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
  req.path = "/";
}

void Server::Impl::OnRequest(const httplib::Request& req, httplib::Response& res) {
  Connection& c = *current_connection;
  Request& r = c.request;
  // The library's request object is its own local, not const: taking the
  // body saves copying uploads of many megabytes.
  r.body = std::move(const_cast<httplib::Request&>(req).body);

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

  res.status = w.status;
  for (auto& [k, v] : w.headers) {
    if (!IsToken(k)) continue;
    if (w.stream && EqualFold(k, "Content-Type")) continue;  // the chunked writer sets its own
    res.headers.emplace(k, OneLine(v));
  }
  if (w.stream) {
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
  draining.Raise();
  state_cv.wait(lock, [&] { return !accepting; });
  if (listen_fd >= 0) {
    ::close(listen_fd);
    listen_fd = -1;
  }
  const bool in_time =
      state_cv.wait_until(lock, Steady::now() + grace, [&] { return open_connections == 0; });
  if (!in_time) {
    kill.Raise();
    state_cv.wait(lock, [&] { return open_connections == 0; });
  }
  stop_workers = true;
  work_cv.notify_all();
  std::vector<std::thread> joining = std::move(workers);
  lock.unlock();
  for (std::thread& t : joining) t.join();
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
  const auto fail = [&](std::string_view step, int err) {
    return Fail("listen tcp " + addr + ": " + std::string(step) + ": " + ErrnoText(err));
  };
  // The resolver would take the port modulo 65536 and bind a port nobody
  // asked for (65536 would even become "any port").
  if (port < 0 || port > 65535) return Fail("listen tcp: address " + std::to_string(port) + ": invalid port");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host_text.empty() ? nullptr : host_text.c_str(), std::to_string(port).c_str(),
                               &hints, &found);
  if (rc != 0) return Fail("listen tcp " + addr + ": lookup " + host_text + ": " + ::gai_strerror(rc));
  // Like most servers, a name with both kinds of address listens on IPv4.
  const addrinfo* ai = found;
  for (const addrinfo* p = found; p != nullptr; p = p->ai_next)
    if (p->ai_family == AF_INET) {
      ai = p;
      break;
    }
  sockaddr_storage where{};
  std::memcpy(&where, ai->ai_addr, ai->ai_addrlen);
  const socklen_t where_len = ai->ai_addrlen;
  const int family = ai->ai_family;
  ::freeaddrinfo(found);

  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("socket", errno);
  const int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), where_len) != 0) {
    const int err = errno;
    ::close(fd);
    return fail("bind", err);
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    return fail("listen", err);
  }
  sockaddr_storage bound{};
  socklen_t bound_len = sizeof bound;
  std::string ip;
  int bound_port = 0;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) == 0)
    SplitAddress(bound, ip, bound_port);

  auto impl = std::make_unique<Impl>();
  if (!impl->draining.Valid() || !impl->kill.Valid()) {
    const int err = errno;
    ::close(fd);
    return fail("eventfd", err);
  }
  impl->options = options;
  impl->port = bound_port;
  impl->listen_fd = fd;
  impl->Configure();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Result<void> Server::Serve(Handler handler) {
  Impl& s = *impl_;
  int fd;
  {
    std::lock_guard lock(s.mu);
    if (s.served) return Fail("serve: already serving");
    s.served = true;
    if (s.shutting_down) return {};
    s.handler = std::move(handler);
    s.accepting = true;
    fd = s.listen_fd;
  }

  Result<void> result;
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    if (WaitFor(fd, POLLIN, kNever, {&s.draining}) != Wait::Ready) break;
    const int sock = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (sock < 0) {
      const int err = errno;
      if (err == EBADF || err == EINVAL || err == ENOTSOCK || err == EFAULT) {
        result = Fail("accept: " + ErrnoText(err));
        break;
      }
      // Everything else concerns one connection, or is a shortage that
      // passes (file descriptors, memory): wait a little and go on.
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        if (WaitFor(s.draining.fd(), POLLIN, Steady::now() + backoff, {}) == Wait::Ready) break;
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      }
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    s.Enqueue({sock, Steady::now()});
  }

  std::lock_guard lock(s.mu);
  s.accepting = false;
  s.state_cv.notify_all();
  return result;
}

Result<void> Server::Shutdown(std::chrono::milliseconds grace) { return impl_->Stop(grace); }

void Server::Close() { (void)impl_->Stop(std::chrono::milliseconds(0)); }

}  // namespace tavro::httpx
