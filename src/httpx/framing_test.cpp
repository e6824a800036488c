/*
 * Drives the framing functions with literal wire bytes and no sockets. Heads go to HeadEnd and
 * Check as strings, while chunked bodies arrive through a callback, either three bytes at a time
 * or already complete in the initial buffer. Limits are kept small, 1000 for heads and mostly 100
 * for bodies, so that cases can sit just on either side of them.
 */
#include "httpx/framing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavro::httpx::framing {
namespace {

using ::testing::HasSubstr;

TEST(HeadEnd, FindsTheBlankLineAcrossPieces) {
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\n\r\nBODY";
  // The offset is just past the blank line, which leaves the four bytes of "BODY".
  EXPECT_EQ(HeadEnd(head), head.size() - 4);
  // The request line has 14 characters, and the two bare newlines bring the offset to 16.
  EXPECT_EQ(HeadEnd("GET / HTTP/1.1\n\nrest"), 16u);
  std::size_t scanned = 0;
  std::string got;
  // One byte at a time puts every split inside the closing CRLFs to the test. Passing the size
  // already scanned checks that HeadEnd backs up far enough to see a blank line begun in an
  // earlier piece.
  for (char c : head.substr(0, head.size() - 4)) {
    got += c;
    const std::size_t end = HeadEnd(got, scanned);
    if (got.size() < head.size() - 4) {
      ASSERT_EQ(end, std::string::npos) << got;
    } else {
      EXPECT_EQ(end, got.size());
    }
    scanned = got.size();
  }
}

TEST(Check, RefusesWhatIsNotPlainFraming) {
  // Ends after the Host header, so each case built on it adds its own headers and the blank line.
  const std::string ok = "GET /api/health HTTP/1.1\r\nHost: localhost\r\n";
  const struct {
    std::string head;
    int status;
    bool chunked = false;
  } cases[] = {
      {ok + "\r\n", 0},
      {"GET / HTTP/1.0\r\n\r\n", 0},
      {ok + "Content-Length: 0\r\nContent-Encoding: identity\r\n\r\n", 0},
      {ok + "Content-Length: 1000\r\n\r\n", 0},
      {ok + "Transfer-Encoding: Chunked\r\n\r\n", 0, true},
      {ok + "X-Empty:\r\nX-Tab: a\tb\r\n\r\n", 0},
      // Broken request lines.
      {"GET /  HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1 x\r\n\r\n", 400},
      {"GET\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\n\r\n", 400},
      {"GET /a\x01 HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\n\n", 400},
      {"GET / FTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET /" + std::string(kMaxTarget, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"BREW / HTTP/1.1\r\n\r\n", 501},
      // Broken headers.
      {ok + "X-Folded: a\r\n b\r\n\r\n", 400},
      {ok + "No colon\r\n\r\n", 400},
      {ok + "Bad Name: x\r\n\r\n", 400},
      {ok + "Space : x\r\n\r\n", 400},
      {ok + "X: a\rb\r\n\r\n", 400},
      {ok + std::string("X: a\0b\r\n\r\n", 10), 400},
      {ok + "X: bare\n\r\n", 400},
      {ok + "Host: other\r\n\r\n", 400},
      // Lengths and codings.
      {ok + "Content-Length: -5\r\n\r\n", 400},
      {ok + "Content-Length: +5\r\n\r\n", 400},
      {ok + "Content-Length: 5, 5\r\n\r\n", 400},
      {ok + "Content-Length:\r\n\r\n", 400},
      {ok + "Content-Length: 0x10\r\n\r\n", 400},
      {ok + "Content-Length: 1\r\nContent-Length: 1\r\n\r\n", 400},
      {ok + "Content-Length: 1001\r\n\r\n", 413},
      {ok + "Content-Length: 99999999999999999999999999\r\n\r\n", 413},
      {ok + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
      {ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {ok + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {ok + "Content-Encoding: gzip\r\nContent-Length: 10\r\n\r\n", 415},
      {ok + "Content-Encoding: identity\r\nContent-Encoding: br\r\n\r\n", 415},
  };
  for (const auto& c : cases) {
    // With this limit a declared length of 1000 is accepted and 1001 gives 413. A refused head
    // must also report `chunked` as false, the default in the table.
    const Head h = Check(c.head, 1000);
    EXPECT_EQ(h.status, c.status) << c.head.substr(0, 200);
    EXPECT_EQ(h.chunked, c.chunked) << c.head.substr(0, 200);
  }
}

TEST(OwnAnswer, ClosesAndCarriesTheSecurityHeaders) {
  const std::string a = OwnAnswer(413);
  // rfind from position 0 can match only at the very start, so this tests the prefix.
  EXPECT_EQ(a.rfind("HTTP/1.1 413 Content Too Large\r\n", 0), 0u);
  EXPECT_THAT(a, HasSubstr("\r\nConnection: close\r\n"));
  EXPECT_THAT(a, HasSubstr("\r\nX-Content-Type-Options: nosniff\r\n"));
  EXPECT_THAT(a, HasSubstr("\r\nX-Frame-Options: DENY\r\n"));
  EXPECT_THAT(a, HasSubstr("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"));
  EXPECT_THAT(a, HasSubstr("\r\nContent-Length: 22\r\n"));
  EXPECT_THAT(a, ::testing::EndsWith("\r\n\r\n413 Content Too Large\n"));
}

// Feeds `wire` a few bytes at a time, after `initial`; `rest` gets what was
// read past the body and what was never read.
int Dechunk(const std::string& initial, const std::string& wire, std::string& body, std::string& rest,
            std::uint64_t max = 100) {
  std::size_t pos = 0;
  const ReadFn read = [&](char* p, std::size_t n) -> long {
    // At most three bytes a call makes size lines, data and CRLFs straddle reads. Once `wire` is
    // used up the minimum is 0, which the reader takes as the end of the stream.
    const std::size_t k = std::min<std::size_t>({n, 3, wire.size() - pos});
    std::copy_n(wire.data() + pos, k, p);
    pos += k;
    return static_cast<long>(k);
  };
  const int status = ReadChunked(read, initial, max, body, rest);
  // How far the decoder read ahead depends on the piece size; adding the unread tail makes `rest`
  // the same for any size.
  rest += wire.substr(pos);
  return status;
}

TEST(ReadChunked, DecodesStrictlyWithinTheLimit) {
  std::string body, rest;
  // The first chunk is split between `initial` and the callback. The size A is hexadecimal for 10,
  // so the body has 5 + 10 bytes, and the extension and the trailer leave no trace in it.
  EXPECT_EQ(Dechunk("5\r\nhel", "lo\r\nA;name=v\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\nGET", body, rest), 0);
  EXPECT_EQ(body, "hello0123456789");
  EXPECT_EQ(rest, "GET");
  EXPECT_EQ(Dechunk("", "0\r\n\r\n", body, rest), 0);
  EXPECT_EQ(body, "");

  // Each entry breaks one rule. For the limit of 100, hexadecimal 65 is 101 in a single chunk,
  // while two chunks of hexadecimal 40 are 64 bytes each and only exceed it together.
  const std::pair<std::string, int> bad[] = {
      {"5\r\nhelloXX0\r\n\r\n", 400},  // no CRLF after the data
      {"zz\r\n", 400},
      {"-1\r\n", 400},
      {"5 x\r\nhello\r\n0\r\n\r\n", 400},
      {"5\nhello\r\n0\r\n\r\n", 400},
      {"5\r\nhel", 400},               // the stream ends
      {"0\r\nno colon\r\n\r\n", 400},  // a broken trailer
      {"65\r\n", 413},                 // 101 bytes
      {"40\r\n" + std::string(64, 'a') + "\r\n40\r\n", 413},
      {"ffffffffffffffffffff\r\n", 413},
  };
  // Only the status is compared, since ReadChunked does not set `rest` when it fails.
  for (const auto& [wire, status] : bad) EXPECT_EQ(Dechunk("", wire, body, rest), status) << wire;
}

// A streamed body is handed out in whatever pieces the reader asks for,
// across chunk boundaries, and stops for good at the limit.
TEST(ChunkedReader, HandsOutTheBodyPieceByPiece) {
  // The callback reports the end of the stream at once, so all bytes must come from the initial
  // buffer.
  ChunkedReader in([](char*, std::size_t) -> long { return 0; }, "5\r\nhello\r\n3;x\r\nabc\r\n0\r\n\r\nNEXT",
                   100);
  std::string body;
  // Two bytes do not divide the chunks evenly: the pieces are "he", "ll", "o", "ab" and "c", as a
  // read stops at a chunk's end.
  char piece[2];
  long n;
  while ((n = in.Read(piece, sizeof piece)) > 0) body.append(piece, static_cast<std::size_t>(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(body, "helloabc");
  // Asking again after the end gives 0 again and must not read into "NEXT".
  EXPECT_EQ(in.Read(piece, sizeof piece), 0);
  EXPECT_EQ(in.Rest(), "NEXT");

  // The first chunk uses 4 of the 6 bytes allowed. The second announces 4 where 2 are left, so it
  // fails at its size line and none of "efgh" is handed out.
  ChunkedReader over([](char*, std::size_t) -> long { return 0; }, "4\r\nabcd\r\n4\r\nefgh\r\n0\r\n\r\n", 6);
  char buf[16];
  EXPECT_EQ(over.Read(buf, sizeof buf), 4);
  EXPECT_EQ(over.Read(buf, sizeof buf), -1);
  EXPECT_EQ(over.Status(), 413);
  // The failure is lasting: a further read does not resume with the next bytes.
  EXPECT_EQ(over.Read(buf, sizeof buf), -1);
}

TEST(WithLength, ReplacesTheTransferCoding) {
  // The lower-case name shows that letter case is ignored. The other headers keep their order, and
  // the new length comes last, before the blank line.
  EXPECT_EQ(WithLength("POST /x HTTP/1.1\r\nHost: a\r\ntransfer-encoding: chunked\r\nX: 1\r\n\r\n", 12),
            "POST /x HTTP/1.1\r\nHost: a\r\nX: 1\r\nContent-Length: 12\r\n\r\n");
}

}  // namespace
}  // namespace tavro::httpx::framing
