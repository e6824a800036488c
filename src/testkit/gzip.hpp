// For tests: the bytes of a gzip stream, to compare a compressed answer
// with the plain one.
#pragma once

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavro::testkit {

// The decompressed bytes of exactly one whole gzip stream; none when `gz`
// is anything else (cut short, trailing bytes, not gzip).
inline std::optional<std::string> Gunzip(std::string_view gz) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace tavro::testkit
