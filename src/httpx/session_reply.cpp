// The handler's turn and its reply: the handler run off the strand, its
// reply handed to the connection whole or, when streamed, as it is made
// (Put, up to kMostKept kept for a slow client), and the kept bytes
// written on the strand as the client takes them (Flush).
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <charconv>
#include <exception>

#include "httpx/session_impl.hpp"
#include "httpx/wire.hpp"
#include "logging/logging.hpp"

namespace tavro::httpx {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using wire::EqualFold;

// Requests served on one connection before it is closed.
constexpr std::size_t kMaxRequestsPerConnection = 1000;
// A streamed reply's bytes kept for a slow client past this make its
// handler wait for the client to take them (a backup's download is far
// larger than any list).
constexpr std::size_t kMostKept = std::size_t{8} << 20;

}  // namespace

void Session::Serve() {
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
  const bool sent = Put(std::array{asio::buffer(std::as_const(bytes->first))}) && Stream(w, declared, o.path);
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
bool Session::Put(const std::array<asio::const_buffer, N>& parts) {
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
bool Session::Stream(Response& w, std::optional<std::size_t> declared, const std::string& path) {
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

// Keeps bytes of the reply for the client to take.
void Session::Keep(std::string bytes) {
  kept_ += bytes.size();
  if (!bytes.empty()) out_.push_back(std::move(bytes));
}

void Session::Consume(std::size_t n) {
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
std::array<asio::const_buffer, 16> Session::Kept() const {
  std::array<asio::const_buffer, 16> parts;
  std::size_t i = 0;
  for (auto it = out_.begin(); it != out_.end() && i < parts.size(); ++it, ++i)
    parts[i] = i == 0 ? asio::buffer(*it) + out_taken_ : asio::buffer(*it);
  return parts;
}

// Writes what the socket takes of the kept bytes now; `ec` is set when
// the connection has failed (not when the socket is full).
void Session::TakeWhatFits(error_code& ec) {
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
void Session::Drain(Done done) {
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
void Session::Flush(Outcome o) {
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

}  // namespace tavro::httpx
