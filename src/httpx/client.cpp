#include "httpx/client.hpp"

#include <httplib.h>
#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/cancel.hpp"
#include "platform/socket.hpp"

namespace tavro::httpx {
namespace {

#if defined(_WIN32)
// Winsock raises no signal for a server that hangs up.
struct SigpipeBlock {
  SigpipeBlock() {}
};
#else
// The library writes without MSG_NOSIGNAL, so a server that hangs up while
// the request is going out would raise SIGPIPE in this thread. Keep it
// blocked for the call and take back any SIGPIPE the call caused.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{};
        while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};
#endif

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 32 || c >= 127 ||
        std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

bool IsTarget(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 32 || c >= 127) return false;
  return true;
}

bool IsFieldValue(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

std::string Reason(httplib::Error e) {
  switch (e) {
    case httplib::Error::Connection:
      return "could not connect";
    case httplib::Error::ConnectionTimeout:
      return "timed out";
    case httplib::Error::Read:
      return "reading the reply failed";
    case httplib::Error::Write:
      return "sending the request failed";
    default:
      return httplib::to_string(e);
  }
}

}  // namespace

std::string ClientResponse::Header(std::string_view name) const {
  auto it = headers.lower_bound(name);
  return it != headers.end() && !headers.key_comp()(name, it->first) ? it->second : std::string();
}

Client::Client(std::string host, int port, ClientOptions options)
    : host_(std::move(host)), port_(port), options_(options) {}

Result<ClientResponse> Client::Do(std::string_view method, std::string_view target, const Headers& headers,
                                  std::string_view body) const {
  const std::string authority =
      (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
  const std::string what = std::string(method) + " http://" + authority + std::string(target);
  if (!IsToken(method) || !IsTarget(target)) return Fail(what + ": invalid request line");
  for (const auto& [k, v] : headers)
    if (!IsToken(k) || !IsFieldValue(v)) return Fail(what + ": invalid header " + k);

  httplib::ClientImpl cli(host_, port_);
  const auto timeout = options_.timeout;
  cli.set_connection_timeout(timeout);
  cli.set_read_timeout(timeout);
  cli.set_write_timeout(timeout);
  cli.set_keep_alive(false);
  cli.set_follow_location(false);
  cli.set_url_encode(false);
  cli.set_decompress(false);
  cli.set_tcp_nodelay(true);

  httplib::Request req;
  req.method = std::string(method);
  req.path = std::string(target);
  for (const auto& [k, v] : headers) req.headers.emplace(k, v);
  if (!req.has_header("Host")) req.headers.emplace("Host", authority);
  // Given as a body, the library would add "Content-Type: text/plain" when
  // the caller sent none; given through its content provider, the request
  // goes out with exactly the caller's headers.
  const std::string payload(body);
  if (!payload.empty()) {
    if (!req.has_header("Content-Length"))
      req.headers.emplace("Content-Length", std::to_string(payload.size()));
    req.content_length_ = payload.size();
    req.content_provider_ = [&payload](size_t offset, size_t length, httplib::DataSink& sink) {
      return sink.write(payload.data() + offset, length);
    };
  }

  ClientResponse out;
  bool too_long = false;
  const std::size_t cap = options_.max_body_bytes;
  req.content_receiver = [&](const char* data, size_t len, uint64_t, uint64_t total) {
    if (out.body.size() + len > cap) {
      too_long = true;
      return false;
    }
    // A reply of known length is kept in one allocation, not regrown (and
    // copied again) as its pieces come in.
    if (out.body.empty() && total <= cap) out.body.reserve(total);
    out.body.append(data, len);
    return true;
  };

  // The library's time limits apply per step; this one is for the whole call.
  // The caller's stop request ends it too.
  std::atomic<bool> timed_out{false}, cancelled{false};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::jthread timer([&](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    const std::stop_token caller = options_.stop;
    std::stop_callback wake(caller, [&] {
      std::lock_guard g(m);
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait_until(lock, stop, deadline, [&] { return caller.stop_requested(); });
    if (stop.stop_requested()) return;
    (caller.stop_requested() ? cancelled : timed_out) = true;
    cli.stop();
  });

  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  bool ok;
  {
    platform::StartSockets();
    SigpipeBlock block;
    ok = cli.send(req, res, err);
  }
  timer.request_stop();
  timer.join();

  if (too_long) return Fail(what + ": reply body longer than " + std::to_string(cap) + " bytes");
  if (!ok && cancelled) return Fail(Wrap(platform::ErrCancelled, what));
  // The library's own per-step limits can fire at the same moment as ours.
  const bool late = timed_out || std::chrono::steady_clock::now() >= deadline;
  if (!ok) return Fail(what + ": " + (late ? std::string("timed out") : Reason(err)));
  out.status = res.status;
  for (const auto& [k, v] : res.headers) out.headers.emplace(k, v);
  return out;
}

}  // namespace tavro::httpx
