// The client's exchange: one connection per call, the request's bytes
// written as the caller gave them, the reply read by Beast's parser, all on
// an io context of the call's own that one timer (the call's time) and the
// caller's stop request end at once.
#include "httpx/client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <stop_token>

#include "httpx/wire.hpp"
#include "platform/cancel.hpp"

namespace tavro::httpx {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// A reply's head longer than this fails the call (the server's own heads
// are a few hundred bytes).
constexpr std::uint32_t kMaxReplyHead = 64 << 10;

bool IsTarget(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 32 || c >= 127) return false;
  return true;
}

bool IsFieldValue(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

// Where an exchange failed, for its message.
enum class Step { None, Connect, Send, Read, TooLong };

std::string Reason(Step step) {
  switch (step) {
    case Step::Connect:
      return "could not connect";
    case Step::Send:
      return "sending the request failed";
    case Step::None:
    case Step::Read:
    case Step::TooLong:
      break;
  }
  return "reading the reply failed";
}

// The request's bytes: the caller's headers as they are, with a Host, an
// Accept and a User-Agent unless the caller gave one, the body's length
// (none for an empty body of a method that takes none), and
// "Connection: close", in the order of their names.
std::string RequestBytes(std::string_view method, std::string_view target, const std::string& authority,
                         Headers headers, std::string_view body) {
  const auto add = [&](const char* name, std::string value) {
    if (headers.find(name) == headers.end()) headers.emplace(name, std::move(value));
  };
  add("Host", authority);
  add("Accept", "*/*");
  add("User-Agent", "tavro");
  add("Connection", "close");
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
    add("Content-Length", std::to_string(body.size()));
  std::string out;
  out.reserve(256 + body.size());
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (const auto& [k, v] : headers) out.append(k).append(": ").append(v).append("\r\n");
  out.append("\r\n").append(body);
  return out;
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
  if (!wire::IsToken(method) || !IsTarget(target)) return Fail(what + ": invalid request line");
  for (const auto& [k, v] : headers)
    if (!wire::IsToken(k) || !IsFieldValue(v)) return Fail(what + ": invalid header " + k);

  const std::string request = RequestBytes(method, target, authority, headers, body);
  const std::size_t cap = options_.max_body_bytes;
  asio::io_context io;
  tcp::resolver resolver(io);
  tcp::socket socket(io);
  asio::steady_timer timer(io);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.header_limit(kMaxReplyHead);
  parser.body_limit(cap);
  // A reply to HEAD has a head alone, whatever its length says.
  if (method == "HEAD") parser.skip(true);

  // The first failure says where the exchange stopped; the timer and a
  // stop request end whatever is under way.
  Step failed = Step::None;
  bool timed_out = false, cancelled = false;
  const auto end = [&] {
    error_code ignored;
    resolver.cancel();
    socket.close(ignored);
    timer.cancel();
  };
  const auto fail = [&](Step step) {
    if (failed == Step::None) failed = step;
    end();
  };
  const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
  timer.expires_at(deadline);
  timer.async_wait([&](error_code ec) {
    if (ec) return;
    timed_out = true;
    fail(Step::Read);
  });
  // Runs on the thread that asks for the stop; the io context takes it
  // over to its own.
  std::stop_callback on_stop(options_.stop, [&] {
    asio::post(io, [&] {
      cancelled = true;
      fail(Step::Read);
    });
  });

  resolver.async_resolve(
      host_, std::to_string(port_), [&](error_code ec, const tcp::resolver::results_type& at) {
        if (ec) return fail(Step::Connect);
        asio::async_connect(socket, at, [&](error_code ec, const tcp::endpoint&) {
          if (ec) return fail(Step::Connect);
          socket.set_option(tcp::no_delay(true), ec);
          asio::async_write(socket, asio::buffer(request), [&](error_code ec, std::size_t) {
            if (ec) return fail(Step::Send);
            http::async_read(socket, buffer, parser, [&](error_code ec, std::size_t) {
              if (ec == http::error::body_limit) return fail(Step::TooLong);
              if (ec) return fail(Step::Read);
              end();
            });
          });
        });
      });
  io.run();

  if (failed == Step::TooLong)
    return Fail(what + ": reply body longer than " + std::to_string(cap) + " bytes");
  if (failed != Step::None && cancelled) return Fail(Wrap(platform::ErrCancelled, what));
  // The call's time can run out at the same moment as a step fails.
  const bool late = timed_out || std::chrono::steady_clock::now() >= deadline;
  if (failed != Step::None) return Fail(what + ": " + (late ? std::string("timed out") : Reason(failed)));
  auto& reply = parser.get();
  ClientResponse out;
  out.status = static_cast<int>(reply.result_int());
  for (const auto& f : reply) out.headers.emplace(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(reply.body());
  return out;
}

}  // namespace tavro::httpx
