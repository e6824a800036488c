/*
 * Runs the two content-coding helpers over tables of cases, comparing the yes-or-no answer or the
 * resulting Vary value with the one expected. Each case builds a fresh Request or Response, so
 * none depends on another.
 */
#include "httpx/encoding.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavro::httpx {
namespace {

TEST(AcceptsGzip, ReadsTheListWithItsWeights) {
  struct Case {
    std::vector<const char*> headers;  // each one Accept-Encoding header
    bool gzip;
  } cases[] = {
      {{}, false},
      {{""}, false},
      {{"gzip"}, true},
      {{"GZip"}, true},
      {{"x-gzip"}, true},
      {{"gzip, deflate, br, zstd"}, true},  // Chromium's
      {{"deflate, br"}, false},
      {{"identity"}, false},
      {{"gzip;q=0"}, false},
      {{"gzip; q=0.000"}, false},
      {{"gzip ; Q=0.001"}, true},
      {{"gzip;q=1.000"}, true},
      {{"*"}, true},
      {{"*;q=0"}, false},
      {{"*, gzip;q=0"}, false},
      {{"gzip;q=0, *"}, false},
      {{"br;q=1, *;q=0.5"}, true},
      // Identity preferred to gzip, directly or through "*".
      {{"gzip;q=0.5, identity"}, false},
      {{"gzip;q=0.5, *;q=0.8"}, false},
      {{"gzip;q=0.5, *;q=0.2"}, true},
      {{"gzip;q=0.5"}, true},
      {{"identity;q=0, gzip"}, true},
      // Elements that do not parse take nothing.
      {{"gzip;q=2"}, false},
      {{"gzip;q=1.5"}, false},
      {{"gzip;q=0.0001"}, false},
      {{"gzip;q="}, false},
      {{"gzip;level=9"}, false},
      {{"gzipx"}, false},
      {{"g zip"}, false},
      {{",, gzip ,"}, true},
      // Several headers are one list.
      {{"deflate", "gzip"}, true},
      {{"gzip;q=0", "gzip"}, false},
  };
  for (const Case& c : cases) {
    Request r;
    std::string shown;
    for (const char* h : c.headers) {
      // One entry per header keeps several Accept-Encoding headers apart in the request; a case
      // with an empty list leaves the field out altogether.
      r.headers.emplace("Accept-Encoding", h);
      // The brackets tell a header with an empty value, shown as "[]", from no header at all.
      shown += std::string("[") + h + "]";
    }
    EXPECT_EQ(AcceptsGzip(r), c.gzip) << shown;
  }
}

TEST(VaryOnAcceptEncoding, AddsTheFieldOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Accept-Encoding"},
      {"Origin", "Origin, Accept-Encoding"},
      {"origin, accept-encoding", "origin, accept-encoding"},
      {"*", "*"},
  };
  for (const auto& [before, after] : cases) {
    Response w;
    // Skipped for "", so that the first case starts with no Vary rather than an empty one.
    if (*before) w.SetHeader("Vary", before);
    VaryOnAcceptEncoding(w);
    // The second call must find the field already covered and change nothing.
    VaryOnAcceptEncoding(w);
    EXPECT_EQ(w.Header("Vary"), after) << before;
  }
}

}  // namespace
}  // namespace tavro::httpx
