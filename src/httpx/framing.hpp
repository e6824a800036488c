// Request framing, checked by the transport before any handler or body
// reader sees a request: the head (request line and headers) is read whole
// first, refused at once when it is not plain HTTP/1.1, and a chunked body
// is decoded here, strictly and within the body limit, so that what reaches
// the HTTP library is always a head and a body of known length.
//
// Internal to httpx; server.cpp is its only user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavro::httpx::framing {

// True for an HTTP token (a method or header name).
bool IsToken(std::string_view s);

// A request target longer than this is answered 414.
inline constexpr std::size_t kMaxTarget = 8192;

// The offset just past the blank line that ends the head starting at the
// beginning of `buf`, or npos while the head is incomplete. `from` is where
// the previous look stopped, so a head arriving in pieces is scanned once.
std::size_t HeadEnd(std::string_view buf, std::size_t from = 0);

struct Head {
  // 0 when the head may be served; else the status to answer before the
  // connection is closed: 400 broken framing (a malformed request line or
  // header, a bad or repeated Content-Length, two Host headers, a length
  // beside a chunked body), 413 a declared body above the limit, 414 a
  // target past kMaxTarget, 415 a Content-Encoding other than identity,
  // 501 an unknown method or transfer coding, 505 another HTTP version.
  int status = 0;
  bool chunked = false;
};

// The method and target of a head's request line as sent, unchecked (both
// empty when the line does not have their shape); Check judges them.
struct Line {
  std::string_view method, target;
};
Line RequestLine(std::string_view head);

// Checks a whole head (as delimited by HeadEnd).
Head Check(std::string_view head, std::uint64_t max_body);

// The answer the transport writes itself for `status`: a short plain-text
// body, the security headers every answer carries, and "Connection: close".
std::string OwnAnswer(int status);

// Reads a chunked body through `read` (like recv: bytes read, 0 at the end
// of the stream, negative on failure) into `body`, and leaves in `rest` the
// bytes read past the body's end. Chunk extensions and trailers are read
// and dropped. Returns 0 when the body is whole, 400 when its framing is
// broken (or the stream ends or fails first) and 413 when it grows past
// `max_body`.
using ReadFn = std::function<long(char*, std::size_t)>;
int ReadChunked(const ReadFn& read, std::string initial, std::uint64_t max_body, std::string& body,
                std::string& rest);

// The same decoding as ReadChunked, handed out as it is read, for a body
// that is never held whole: Read gives up to n bytes of the body, 0 once
// it and its trailers have ended, -1 on failure (Status then says 400 or
// 413, as for ReadChunked).
class ChunkedReader {
 public:
  ChunkedReader(ReadFn read, std::string initial, std::uint64_t max_body);
  long Read(char* out, std::size_t n);
  int Status() const { return status_; }
  // The bytes read past the body's end.
  std::string Rest() const;

 private:
  bool Fill();
  bool Get(char& c);
  bool Line(std::string& line);
  long NextChunk();
  long Fail(int status);

  ReadFn read_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::uint64_t max_body_;
  std::uint64_t total_ = 0;  // body bytes handed out
  std::uint64_t left_ = 0;   // of the current chunk
  bool started_ = false;     // past the first size line
  bool done_ = false;
  int status_ = 0;
};

// `head` with its Transfer-Encoding or Content-Length header replaced by a
// Content-Length of `length`.
std::string WithLength(std::string_view head, std::size_t length);

// The Content-Length a head that passed Check declares; 0 without one.
std::uint64_t DeclaredLength(std::string_view head);

}  // namespace tavro::httpx::framing
