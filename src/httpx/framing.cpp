/*
 * Judges a request head, decodes chunked bodies and rewrites heads, working on raw bytes. HeadEnd
 * finds where the head stops, and Check takes exactly that span and gives either a status to
 * refuse with or whether the body is chunked. A chunked body then goes through ChunkedReader,
 * directly or gathered whole by ReadChunked, which pulls bytes from a callback after using up
 * those already read. WithLength can then state the decoded size in the head in place of the
 * chunked coding. DeclaredLength relies on Check having accepted the head.
 */
#include "httpx/framing.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tavro::httpx::framing {
namespace {

// The range test drops controls, the blank, DEL and bytes from 128 up, so the list need only name
// the visible separators.
bool IsTokenChar(unsigned char c) {
  if (c <= 32 || c >= 127) return false;
  return std::strchr("\"(),/:;<=>?@[\\]{}", c) == nullptr;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The size test comes first because the loop indexes `b` by the length of `a`.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Takes both letter cases: 'A' and 'a' give 10. The result is -1 for anything else, which
// NextChunk uses to find the end of the digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr std::array<std::string_view, 7> kMethods = {"GET",    "HEAD",    "POST", "PUT",
                                                      "DELETE", "OPTIONS", "PATCH"};

// The line of `s` starting at `pos`, without its CRLF; false when it does
// not end in CRLF (a bare LF, or a CR inside the line).
bool NextLine(std::string_view s, std::size_t& pos, std::string_view& line) {
  // `lf == pos` must be ruled out before s[lf - 1] is read: that byte would belong to the line
  // before, or lie ahead of the buffer.
  const std::size_t lf = s.find('\n', pos);
  if (lf == std::string_view::npos || lf == pos || s[lf - 1] != '\r') return false;
  line = s.substr(pos, lf - 1 - pos);
  pos = lf + 1;
  return line.find('\r') == std::string_view::npos;
}

const char* Reason(int status) {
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
    case 500:
      return "Internal Server Error";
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

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!IsTokenChar(c)) return false;
  return true;
}

// Backs up two bytes from `from`, since an earlier look may have stopped after "\n" or "\n\r" of
// an unfinished blank line. A newline too near the end to be judged gives npos, and the next call
// sees it again.
std::size_t HeadEnd(std::string_view buf, std::size_t from) {
  // Both "\n\r\n" and a bare "\n\n" end a head; Check refuses the second.
  std::size_t i = from > 2 ? from - 2 : 0;
  for (;;) {
    i = buf.find('\n', i);
    if (i == std::string_view::npos) return std::string_view::npos;
    if (i + 1 < buf.size() && buf[i + 1] == '\n') return i + 2;
    if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
    if (i + 2 >= buf.size()) return std::string_view::npos;
    ++i;
  }
}

// The views point into `head` and must not outlive it.
Line RequestLine(std::string_view head) {
  const std::string_view line = head.substr(0, head.find('\r'));
  const std::size_t sp1 = line.find(' ');
  // Without a first blank, npos is passed on as it is; sp1 + 1 would wrap to 0 and search from the
  // start.
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return {};
  return {line.substr(0, sp1), line.substr(sp1 + 1, sp2 - sp1 - 1)};
}

Head Check(std::string_view head, std::uint64_t max_body) {
  const auto refuse = [](int status) { return Head{status, false}; };
  std::size_t pos = 0;
  std::string_view line;
  if (!NextLine(head, pos, line)) return refuse(400);

  // method SP target SP version, single blanks.
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return refuse(400);
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!IsToken(method) || target.empty()) return refuse(400);
  if (target.size() > kMaxTarget) return refuse(414);
  // Read as unsigned, so bytes from 0x80 up pass; as a signed char they would be negative and fall
  // below 0x21.
  for (unsigned char c : target)
    if (c < 0x21 || c == 0x7F) return refuse(400);
  const bool v11 = version == "HTTP/1.1";
  if (!v11 && version != "HTTP/1.0") {
    // Tells another HTTP version from no HTTP at all: "HTTP/2.0" has the eight-character shape and
    // gives 505, "FTP/1.1" gives 400.
    const bool looks_http = version.size() == 8 && version.starts_with("HTTP/") && IsDigit(version[5]) &&
                            version[6] == '.' && IsDigit(version[7]);
    return refuse(looks_http ? 505 : 400);
  }

  int hosts = 0, lengths = 0, codings = 0;
  bool length_ok = true, length_over = false, encoded = false;
  std::string_view coding;
  // Leaves only at the blank line, so a head without one runs out of lines and is refused. Counts
  // and flags are gathered here and judged after the loop, which makes the answer independent of
  // the order of the headers.
  for (;;) {
    if (!NextLine(head, pos, line)) return refuse(400);
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') return refuse(400);  // folded lines
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return refuse(400);
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimOWS(line.substr(colon + 1));
    if (!IsToken(name)) return refuse(400);
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7F) return refuse(400);
    if (EqualFold(name, "Host")) {
      ++hosts;
    } else if (EqualFold(name, "Content-Length")) {
      ++lengths;
      length_ok = !value.empty();
      std::uint64_t n = 0;
      for (char c : value) {
        if (!IsDigit(c)) {
          length_ok = false;
          break;
        }
        // Keeps n * 10 + 9 within 64 bits. Once over, n stays put but the scan goes on, so a later
        // non-digit still makes the length malformed (400) rather than too large (413).
        if (n > (UINT64_MAX - 9) / 10) {
          length_over = true;
        } else {
          n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
      }
      if (n > max_body) length_over = true;
    } else if (EqualFold(name, "Transfer-Encoding")) {
      ++codings;
      coding = value;
    } else if (EqualFold(name, "Content-Encoding")) {
      if (!EqualFold(value, "identity")) encoded = true;
    }
  }
  // The blank line must be the very end of `head`; bytes after it mean the caller did not cut it
  // at HeadEnd.
  if (pos != head.size()) return refuse(400);
  if (hosts > 1 || lengths > 1 || !length_ok || codings > 1) return refuse(400);
  // A length beside a chunked body could be read either way by two
  // readers; HTTP/1.0 has no chunked bodies at all.
  if (codings == 1 && (lengths == 1 || !v11)) return refuse(400);
  // From here the order decides which status wins when several apply: broken framing (400) came
  // first, then 501, 415 and 413. An unknown method with an oversized body is thus answered 501.
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) return refuse(501);
  if (codings == 1 && !EqualFold(coding, "chunked")) return refuse(501);
  if (encoded) return refuse(415);
  if (length_over) return refuse(413);
  return Head{0, codings == 1};
}

std::string OwnAnswer(int status) {
  // The body repeats the status line's text, and its length is taken from the finished string:
  // "413 Content Too Large" and the newline make 22 bytes.
  const std::string body = std::to_string(status) + " " + Reason(status) + "\n";
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n";
  out += "X-Content-Type-Options: nosniff\r\n";
  out += "X-Frame-Options: DENY\r\n";
  out += "Content-Security-Policy: frame-ancestors 'none'\r\n\r\n";
  out += body;
  return out;
}

namespace {
// Bounds a size line or a single trailer line, with its CR counted, so that a peer that never
// sends a newline cannot grow the string without end.
constexpr std::size_t kMaxChunkLine = 4096;
// Bounds all trailer lines of a body together, their CRLFs not counted.
constexpr std::size_t kMaxTrailers = 16384;
}  // namespace

ChunkedReader::ChunkedReader(ReadFn read, std::string initial, std::uint64_t max_body)
    : read_(std::move(read)), buf_(std::move(initial)), max_body_(max_body) {}

// Replaces the buffer, so it may be called only when pos_ has reached its end; Get and Read both
// test that first. The end of the stream and a read error look the same to callers.
bool ChunkedReader::Fill() {
  char tmp[16384];
  const long n = read_(tmp, sizeof tmp);
  if (n <= 0) return false;
  buf_.assign(tmp, static_cast<std::size_t>(n));
  pos_ = 0;
  return true;
}

bool ChunkedReader::Get(char& c) {
  if (pos_ == buf_.size() && !Fill()) return false;
  c = buf_[pos_++];
  return true;
}

bool ChunkedReader::Line(std::string& line) {
  line.clear();
  char c;
  while (Get(c)) {
    if (c == '\n') {
      if (line.empty() || line.back() != '\r') return false;
      line.pop_back();
      return line.find('\r') == std::string::npos;
    }
    if (line.size() >= kMaxChunkLine) return false;
    line += c;
  }
  return false;
}

// Records the status that makes each later Read fail too, and returns -1 so callers can return the
// call itself.
long ChunkedReader::Fail(int status) {
  status_ = status;
  return -1;
}

// The next chunk's size line; at the last chunk, the trailers too.
long ChunkedReader::NextChunk() {
  std::string line;
  // The CRLF that closes a chunk's data is read here, before the next size line, because Read
  // stops at the last data byte. The first chunk has none before it.
  if (started_) {
    char cr, lf;
    if (!Get(cr) || !Get(lf) || cr != '\r' || lf != '\n') return Fail(400);
  }
  started_ = true;
  if (!Line(line)) return Fail(400);
  // 1*HEXDIG, then nothing or extensions after ";" (blanks allowed before
  // it).
  std::uint64_t size = 0;
  std::size_t i = 0;
  for (; i < line.size(); ++i) {
    const int h = HexValue(line[i]);
    if (h < 0) break;
    // Tested before multiplying, so `size` cannot overflow. With a limit of 100 the bound is 6:
    // "65" passes it with 6 and becomes 101, which the test against the remaining room refuses,
    // while "ff" stops at its second digit.
    if (size > (max_body_ >> 4)) return Fail(413);
    size = size * 16 + static_cast<std::uint64_t>(h);
  }
  // No digit at all: an empty line, "zz" or "-1".
  if (i == 0) return Fail(400);
  const std::string_view ext = TrimOWS(std::string_view(line).substr(i));
  if (!ext.empty() && ext.front() != ';') return Fail(400);
  // total_ never passes max_body_, so the subtraction cannot wrap. After 64 bytes of 100, another
  // chunk of 64 exceeds the 36 left and is refused before any of its data is handed out.
  if (size > max_body_ - total_) return Fail(413);
  if (size > 0) {
    left_ = size;
    return 1;
  }
  // Trailers, up to the blank line.
  std::size_t trailer_bytes = 0;
  for (;;) {
    if (!Line(line)) return Fail(400);
    if (line.empty()) break;
    trailer_bytes += line.size();
    if (trailer_bytes > kMaxTrailers || line.find(':') == std::string::npos) return Fail(400);
  }
  done_ = true;
  return 0;
}

// A short count is normal: a call never crosses a chunk's end or the buffered bytes. An `n` of 0
// also returns 0, so a caller that takes 0 for the end must ask for at least one byte.
long ChunkedReader::Read(char* out, std::size_t n) {
  if (status_ != 0) return -1;
  if (done_ || n == 0) return 0;
  if (left_ == 0) {
    const long next = NextChunk();
    if (next <= 0) return next;
  }
  // The stream ended or failed inside a chunk, so the body is incomplete.
  if (pos_ == buf_.size() && !Fill()) return Fail(400);
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>({n, left_, buf_.size() - pos_}));
  std::memcpy(out, buf_.data() + pos_, k);
  pos_ += k;
  left_ -= k;
  total_ += k;
  return static_cast<long>(k);
}

// Meaningful once Read has returned 0 for the end of the body; before that the buffer may still
// hold chunk framing.
std::string ChunkedReader::Rest() const { return buf_.substr(pos_); }

int ReadChunked(const ReadFn& read, std::string initial, std::uint64_t max_body, std::string& body,
                std::string& rest) {
  ChunkedReader in(read, std::move(initial), max_body);
  body.clear();
  char buf[16384];
  for (;;) {
    const long n = in.Read(buf, sizeof buf);
    // On failure `body` keeps what was decoded so far and `rest` is left untouched, so callers
    // must look at the status first.
    if (n < 0) return in.Status();
    if (n == 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  rest = in.Rest();
  return 0;
}

std::string WithLength(std::string_view head, std::size_t length) {
  std::string out;
  out.reserve(head.size() + 32);
  std::size_t pos = 0;
  bool first = true;
  while (pos < head.size()) {
    std::size_t lf = head.find('\n', pos);
    // Makes an unterminated last line reach exactly to the end of `head`, which also ends the
    // loop.
    if (lf == std::string_view::npos) lf = head.size() - 1;
    const std::string_view line = head.substr(pos, lf + 1 - pos);
    pos = lf + 1;
    if (line == "\r\n") break;
    const std::size_t colon = line.find(':');
    // `first` exempts the request line, which is copied whatever it contains.
    if (!first && colon != std::string_view::npos &&
        (EqualFold(line.substr(0, colon), "Transfer-Encoding") ||
         EqualFold(line.substr(0, colon), "Content-Length")))
      continue;
    out += line;
    first = false;
  }
  out += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  return out;
}

std::uint64_t DeclaredLength(std::string_view head) {
  // Starts at the first newline, which skips the request line.
  std::size_t pos = head.find('\n');
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    const std::size_t start = pos + 1;
    pos = head.find('\n', start);
    const std::string_view line = head.substr(start, pos == std::string_view::npos ? pos : pos - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !EqualFold(line.substr(0, colon), "Content-Length")) continue;
    std::uint64_t n = 0;
    for (char c : TrimOWS(line.substr(colon + 1))) {
      // The line still ends in CR, which TrimOWS does not remove; the digits stop there.
      if (!IsDigit(c)) break;
      // A length too large for 64 bits is given as the largest value instead of wrapping to a
      // small one.
      if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  }
  return 0;
}

}  // namespace tavro::httpx::framing
