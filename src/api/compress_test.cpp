#include "api/compress.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testkit/gzip.hpp"

namespace tavro::api {
namespace {

using httpx::Request;
using httpx::Response;

const std::string kJSON = [] {
  std::string s = "{\"items\":[";
  for (int i = 0; i < 200; ++i)
    s += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"name\":\"Rice\"}";
  return s + "]}";
}();

Response Ask(const httpx::Handler& h, std::vector<std::pair<std::string, std::string>> headers,
             Request* seen = nullptr) {
  Request r;
  r.method = "GET";
  r.path = r.target = "/api/things";
  for (auto& [k, v] : headers) r.headers.emplace(k, v);
  Response w;
  h(r, w);
  if (seen) *seen = r;
  return w;
}

// The bytes the transport would send.
std::string Sent(Response& w) {
  if (!w.stream) return w.body;
  std::string out;
  const auto done = w.stream([&](std::string_view b) { return out.append(b), true; });
  return done ? out : "stream failed: " + done.error().Text();
}

TEST(Compress, LargeTextAnswersGoCompressedToClientsThatTakeGzip) {
  struct Case {
    std::string name, type, body, accept;
    int status;
    bool compressed, vary;
  } cases[] = {
      {"json", "application/json; charset=utf-8", kJSON, "gzip, deflate, br", 200, true, true},
      {"error", "application/json", kJSON, "gzip", 409, true, true},
      {"csv", "text/csv; charset=utf-8", kJSON, "gzip", 200, true, true},
      {"upper-case type", "Application/JSON", kJSON, "gzip", 200, true, true},
      {"no Accept-Encoding", "application/json", kJSON, "", 200, false, true},
      {"gzip refused", "application/json", kJSON, "gzip;q=0, deflate", 200, false, true},
      {"small", "application/json", std::string(1023, 'a'), "gzip", 200, false, true},
      {"at the threshold", "application/json", std::string(1024, 'a'), "gzip", 200, true, true},
      {"binary", "application/octet-stream", kJSON, "gzip", 200, false, false},
      {"no type", "", kJSON, "gzip", 200, false, false},
      {"a part", "text/plain", kJSON, "gzip", 206, false, false},
  };
  for (const Case& c : cases) {
    const httpx::Handler h = Compress()([&](Request&, Response& w) {
      w.status = c.status;
      if (!c.type.empty()) w.SetHeader("Content-Type", c.type);
      w.body = c.body;
    });
    Response w = c.accept.empty() ? Ask(h, {}) : Ask(h, {{"Accept-Encoding", c.accept}});
    EXPECT_EQ(w.status, c.status) << c.name;
    EXPECT_EQ(w.Header("Vary"), c.vary ? "Accept-Encoding" : "") << c.name;
    const std::string sent = Sent(w);
    if (c.compressed) {
      EXPECT_EQ(w.Header("Content-Encoding"), "gzip") << c.name;
      EXPECT_LT(sent.size(), c.body.size()) << c.name;
      EXPECT_EQ(testkit::Gunzip(sent), c.body) << c.name;
    } else {
      EXPECT_EQ(w.Header("Content-Encoding"), "") << c.name;
      EXPECT_EQ(sent, c.body) << c.name;
    }
  }
}

TEST(Compress, AnAnswerCodedAlreadyIsLeftAsItIs) {
  const std::string packed = Gzip(kJSON, 9);
  const httpx::Handler h = Compress()([&](Request&, Response& w) {
    w.SetHeader("Content-Type", "application/json");
    w.SetHeader("Content-Encoding", "gzip");
    w.body = packed;
  });
  Response w = Ask(h, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(Sent(w), packed);
  EXPECT_EQ(testkit::Gunzip(packed), kJSON);
}

// A stream as the catalogue sends its kept body: with its length.
httpx::Handler Streamed(std::string body, int* runs, std::string length = "") {
  return [body, runs, length](Request&, Response& w) {
    w.SetHeader("Content-Type", "application/json; charset=utf-8");
    w.SetHeader("Content-Length", length.empty() ? std::to_string(body.size()) : length);
    w.stream = [body, runs](const httpx::Sink& sink) -> Result<void> {
      ++*runs;
      // In two pieces, as a stream may write.
      if (!sink(std::string_view(body).substr(0, 100)) || !sink(std::string_view(body).substr(100)))
        return Fail("client gone");
      return {};
    };
  };
}

TEST(Compress, StreamsOfADeclaredLengthAreCompressedOthersGoAsTheyAre) {
  int runs = 0;
  Response sized = Ask(Compress()(Streamed(kJSON, &runs)), {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(sized.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(testkit::Gunzip(Sent(sized)), kJSON);
  EXPECT_EQ(runs, 1);

  // Open-ended (a download being made) or past the limit.
  for (const auto& [name, handler] :
       {std::pair{"open-ended", Compress()(Streamed(kJSON, &runs, "0"))},
        std::pair{"too long", Compress({.max_stream_bytes = 1000})(Streamed(kJSON, &runs))}}) {
    runs = 0;
    Response w = Ask(handler, {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(runs, 0) << name;
    EXPECT_EQ(w.Header("Content-Encoding"), "") << name;
    EXPECT_EQ(Sent(w), kJSON) << name;
  }

  // A stream that writes less than it declared fails when sent, as it
  // would have uncompressed.
  Response short_one = Ask(Compress()(Streamed(kJSON, &runs, std::to_string(kJSON.size() + 1))),
                           {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(Sent(short_one), "stream failed: stream wrote " + std::to_string(kJSON.size()) + " of its bytes");
}

// A tagged answer, as the catalogue's: the tag of the plain body, 304 to it.
httpx::Handler Tagged(const std::string& body, const std::string& tag, int* runs, std::string* seen_tag) {
  return [=](Request& r, Response& w) {
    *seen_tag = r.Header("If-None-Match");
    w.SetHeader("ETag", tag);
    w.SetHeader("Cache-Control", "no-cache");
    if (*seen_tag == tag) {
      w.status = 304;
      return;
    }
    Streamed(body, runs)(r, w);
  };
}

TEST(Compress, ATaggedAnswerIsCompressedOnceAndItsTagIsWeakened) {
  int runs = 0;
  std::string seen;
  const std::string tag = "\"abc\"";
  const httpx::Handler h = Compress()(Tagged(kJSON, tag, &runs, &seen));
  const std::vector<std::pair<std::string, std::string>> gzip{{"Accept-Encoding", "gzip"}};

  Response first = Ask(h, gzip);
  EXPECT_EQ(first.Header("ETag"), "W/\"abc\"");
  EXPECT_EQ(first.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(first.Header("Vary"), "Accept-Encoding");
  const std::string packed = Sent(first);
  EXPECT_EQ(testkit::Gunzip(packed), kJSON);
  EXPECT_EQ(first.Header("Content-Length"), std::to_string(packed.size()));
  // Asked again: the same bytes, not compressed (nor read) again.
  Response again = Ask(h, gzip);
  EXPECT_EQ(Sent(again), packed);
  EXPECT_EQ(runs, 1);
  // Plain to a client without gzip, with the handler's own tag.
  Response plain = Ask(h, {});
  EXPECT_EQ(plain.Header("ETag"), tag);
  EXPECT_EQ(plain.Header("Content-Encoding"), "");
  EXPECT_EQ(Sent(plain), kJSON);

  // The weak tag matches: the handler sees the tag it gave, and the 304
  // gives back the tag of the form the client holds.
  struct Case {
    std::string if_none_match;
    bool gzip;
    std::string handler_saw, etag;
  } cases[] = {
      {"W/\"abc\"", true, tag, "W/\"abc\""},
      {tag, true, tag, tag},
      {"W/\"abc\"", false, tag, tag},
      {tag, false, tag, tag},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers{{"If-None-Match", c.if_none_match}};
    if (c.gzip) headers.emplace_back("Accept-Encoding", "gzip");
    Response w = Ask(h, headers);
    EXPECT_EQ(seen, c.handler_saw) << c.if_none_match << c.gzip;
    EXPECT_EQ(w.status, 304) << c.if_none_match << c.gzip;
    EXPECT_EQ(w.Header("ETag"), c.etag) << c.if_none_match << c.gzip;
    EXPECT_EQ(w.Header("Vary"), "Accept-Encoding") << c.if_none_match << c.gzip;
    EXPECT_EQ(w.Header("Content-Encoding"), "") << c.if_none_match << c.gzip;
    EXPECT_EQ(Sent(w), "");
  }
  // Only one weak tag is read as its strong form; a list goes as it is.
  Ask(h, {{"If-None-Match", "W/\"abc\", \"def\""}});
  EXPECT_EQ(seen, "W/\"abc\", \"def\"");
}

TEST(Compress, KeptFormsFollowTheirAnswersTag) {
  int runs = 0;
  std::string seen;
  std::string body = kJSON;
  std::string tag = "\"one\"";
  const httpx::Handler h =
      Compress()([&](Request& r, Response& w) { Tagged(body, tag, &runs, &seen)(r, w); });
  const std::vector<std::pair<std::string, std::string>> gzip{{"Accept-Encoding", "gzip"}};
  Response one = Ask(h, gzip);
  EXPECT_EQ(testkit::Gunzip(Sent(one)), kJSON);
  body = kJSON + " ";
  tag = "\"two\"";
  Response two = Ask(h, gzip);
  EXPECT_EQ(two.Header("ETag"), "W/\"two\"");
  EXPECT_EQ(testkit::Gunzip(Sent(two)), body);
  EXPECT_EQ(runs, 2);
  // Another target has answers of its own, even under the same tag.
  httpx::Request r;
  r.method = "GET";
  r.path = r.target = "/api/other";
  r.headers.emplace("Accept-Encoding", "gzip");
  Response other;
  h(r, other);
  EXPECT_EQ(testkit::Gunzip(Sent(other)), body);
  EXPECT_EQ(runs, 3);
}

// What is kept stays within its bound in bytes: the oldest form goes to make
// room, and a form larger than the bound is made again at every ask. A kept
// form shows itself by being sent for its tag after the body behind the tag
// changed.
TEST(Compress, KeptFormsStayWithinTheirBoundInBytes) {
  const std::size_t packed = Gzip(kJSON, CompressOptions{}.level).size();
  for (const bool fits : {true, false}) {
    SCOPED_TRACE(fits);
    std::string body = kJSON;
    const httpx::Handler h =
        Compress({.kept_bytes = fits ? packed + packed / 2 : packed - 1})([&](Request& r, Response& w) {
          w.SetHeader("ETag", "\"same\"");
          w.SetHeader("Content-Type", "application/json");
          w.body = r.target == "/api/things" ? body : kJSON;
        });
    const std::vector<std::pair<std::string, std::string>> gzip{{"Accept-Encoding", "gzip"}};
    Response first = Ask(h, gzip);
    EXPECT_EQ(testkit::Gunzip(Sent(first)), kJSON);
    body = kJSON + " ";
    Response again = Ask(h, gzip);
    EXPECT_EQ(testkit::Gunzip(Sent(again)), fits ? kJSON : body);
    // Another answer takes the room; the first is then made afresh.
    httpx::Request r;
    r.method = "GET";
    r.path = r.target = "/api/other";
    r.headers.emplace("Accept-Encoding", "gzip");
    Response other;
    h(r, other);
    EXPECT_EQ(testkit::Gunzip(Sent(other)), kJSON);
    Response after = Ask(h, gzip);
    EXPECT_EQ(testkit::Gunzip(Sent(after)), body);
  }
}

}  // namespace
}  // namespace tavro::api
