/*
 * Builds reply text by appending to one string: OwnAnswer gives a whole reply with its body,
 * ReplyHead the head alone. ReplyHead passes each handler header's name through IsToken and its
 * value through OneLine, so neither can end a line early. It settles the framing last, and for a
 * streamed reply `declared` tells the caller which one the head promised: a set value means that
 * many bytes, an empty one means chunks.
 */
#include "httpx/wire.hpp"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <charconv>

namespace tavro::httpx::wire {
namespace {

namespace http = boost::beast::http;

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds ASCII capitals onto small letters: 'A' (0x41) becomes 0x61. Bytes from
  // 0x80 up stay above 'z' because c is unsigned, and the list below refuses them.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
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

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  // Two names are equal when neither sorts before the other, which keeps this in step with
  // CaseInsensitiveLess.
  const CaseInsensitiveLess less;
  return !less(a, b) && !less(b, a);
}

bool IsToken(std::string_view s) {
  // all_of is true for an empty range, so the empty name needs its own check.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return IsTokenChar(c); });
}

std::string OwnAnswer(int status) {
  const std::string line = std::to_string(status) + " " + OwnReason(status);
  // The body repeats the status line's text, and its length is counted from it below: 400 gives
  // "400 Bad Request" and a line break, 16 bytes.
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

std::string ReplyHead(const Response& w, bool keep, std::optional<std::size_t>& declared) {
  std::string out = "HTTP/1.1 " + std::to_string(w.status) + " ";
  // A code Beast doesn't know yields "<unknown-status>", which is replaced: 299 goes out as "299
  // Status".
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
  // Cleared first, so a value left in the caller's variable cannot pass for this reply's length.
  declared.reset();
  if (w.stream) {
    const std::string text = w.Header("Content-Length");
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a number above 0 that fits. "12x" stops before its end, "0" fails the
    // last test and an overflow sets ec; each of these goes out chunked.
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size() && n > 0) declared = n;
    if (!typed) out += "Content-Type: application/octet-stream\r\n";
    out +=
        declared ? "Content-Length: " + std::to_string(*declared) + "\r\n" : "Transfer-Encoding: chunked\r\n";
  } else if (w.status != 204 && w.status != 304 && w.status >= 200) {
    // An empty body still gets "Content-Length: 0", so the client knows the reply is over; 1xx,
    // 204 and 304 have no body and get no length.
    out += "Content-Length: " + std::to_string(w.body.size()) + "\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace tavro::httpx::wire
