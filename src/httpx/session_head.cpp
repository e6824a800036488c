// Waiting for a request and reading its head: blank lines and pipelined
// requests between them, the head's own limits, and the checks of what
// Beast's parser lets through but the server does not serve.
//
// Beast's parser enforces the head and body limits and reads lengths and
// chunks strictly; Checked() below refuses what it lets through but we do
// not serve: a second Host or Content-Length, a transfer coding other than
// chunked, a packed body, another HTTP version, an unknown method, an
// overlong target.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cstdint>

#include "httpx/session_impl.hpp"
#include "httpx/target.hpp"
#include "httpx/wire.hpp"

namespace tavro::httpx {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using wire::EqualFold;
using wire::IsToken;
using Head = http::request_parser<http::empty_body>;

// A body is read this much at a time (the parser would read 512 bytes, the
// least it asks of a buffer that has not grown, and an 8 MiB upload would
// take 16,384 reads).
constexpr std::size_t kBodyRead = std::size_t{64} << 10;
// A request target longer than this is answered 414.
constexpr std::size_t kMaxTarget = 8192;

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

}  // namespace

// Blank lines between requests are allowed and skipped.
void Session::SkipBlankLines() {
  const auto data = buf_.data();
  const std::string_view text(static_cast<const char*>(data.data()), data.size());
  std::size_t skip = 0;
  while (text.compare(skip, 2, "\r\n") == 0) skip += 2;
  buf_.consume(skip);
}

// The parser takes HTTP/1.0 and 1.1 only: another version of the right
// shape is told so, anything else is a broken request line (the line is
// still in the buffer, unparsed).
int Session::VersionRefusal() const {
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
void Session::WaitForNext() {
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
void Session::TakeWhatCame() {
  error_code ec;
  const std::size_t there = socket_.available(ec);
  if (ec || there == 0) return;
  const std::size_t n = socket_.read_some(buf_.prepare(std::min(there, kBodyRead)), ec);
  if (!ec) buf_.commit(n);
}

void Session::ReadHead() {
  head_ = std::make_unique<Head>();
  head_->header_limit(
      static_cast<std::uint32_t>(std::min<std::size_t>(s_.options.max_header_bytes, UINT32_MAX)));
  head_->body_limit(boost::none);  // lengths are judged below, per route
  Timed(
      request_start_ + s_.options.read_header_timeout,
      [&](auto done) { http::async_read_header(socket_, buf_, *head_, std::move(done)); },
      [self = shared_from_this()](error_code ec, std::size_t) { self->HeadRead(ec); });
}

void Session::HeadRead(error_code ec) {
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

}  // namespace tavro::httpx
