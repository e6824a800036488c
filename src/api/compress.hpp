// Answers of the API compressed with gzip for clients that take it
// (httpx::AcceptsGzip). Request bodies are not the concern here: the
// transport refuses any that carries a content coding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "httpx/http.hpp"

namespace tavro::api {

struct CompressOptions {
  // Smaller answers go as they are: with the head they fit in one TCP
  // segment either way, and compressing them costs more than it saves.
  std::size_t min_bytes = 1024;
  // zlib's level (1 to 9).
  int level = 6;
  // A streamed answer is compressed only when it declares its length and
  // that is at most this; longer or open-ended streams go as they are.
  std::size_t max_stream_bytes = std::size_t{64} << 20;
  // Compressed answers kept by their entity tag, so that an unchanged
  // answer asked again is not compressed again: at most this many, of at
  // most `kept_bytes` together (the oldest go first to make room; one
  // larger than that alone is compressed at every ask). A till's catalogue
  // of 50,000 items packs to about 5 MB.
  std::size_t kept_answers = 8;
  std::size_t kept_bytes = std::size_t{64} << 20;
};

// The middleware. A JSON or text answer of at least `min_bytes`, not
// already coded and not a part (206), goes out gzip-compressed when the
// client takes gzip, with Content-Encoding "gzip"; every JSON or text
// answer and every 304 carries Vary "Accept-Encoding", as each of them
// could have been chosen by it.
//
// Entity tags: a compressed answer's bytes are not the answer the handler
// tagged, so a strong tag "x" is sent weak, W/"x": the same content, never
// to be used for joining ranges. If-None-Match compares weakly, so a
// request whose If-None-Match is one weak tag W/"x" reaches the handler as
// "x", and a 304 to it that the client would get compressed carries W/"x"
// again.
httpx::Middleware Compress(CompressOptions options = {});

// `data` as one gzip stream at zlib's `level`.
std::string Gzip(std::string_view data, int level);

}  // namespace tavro::api
