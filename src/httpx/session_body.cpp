// A request's body: read whole before its handler runs (a chunked one's
// pieces gathered as they come, its line ends checked at once), or, for a
// route that streams its uploads, read by the handler as it goes, each
// read handed to the connection's strand.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cstdint>

#include "httpx/session_impl.hpp"
#include "httpx/wire.hpp"

namespace tavro::httpx {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

}  // namespace

// A chunked body's pieces are gathered here rather than in the parser's
// body, so that the line end due after each chunk is checked as soon as
// its first byte is in (the parser waits for more bytes first).
void Session::GatherChunks() {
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

void Session::ReadWhole() {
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

void Session::Dispatch() {
  head_.reset();
  s_.in_flight.fetch_add(1);
  s_.threads->Post([self = shared_from_this()] { self->Serve(); });
}

Result<std::size_t> Session::ReadBody(char* buf, std::size_t n) {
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
Result<std::size_t> Session::ReadLength(char* buf, std::size_t n) {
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
bool Session::Write(std::string_view bytes) {
  const auto [ec, _] = Await([&](auto done) {
    error_code now;
    const std::size_t put = asio::write(socket_, asio::buffer(bytes), now);
    if (now != asio::error::would_block) return done(now, put);
    Timed(
        std::min(Steady::now() + s_.options.write_stall_timeout, write_deadline_),
        [&](auto lifted) { asio::async_write(socket_, asio::buffer(bytes.substr(put)), std::move(lifted)); },
        std::move(done));
  });
  return !ec;
}

}  // namespace tavro::httpx
