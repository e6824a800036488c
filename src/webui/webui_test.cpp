/*
 * Checks the screen's handler by calling it directly, without a server. Get builds a request from
 * a path and optional headers, and each test compares status, headers and body of what comes back.
 * The tests share the embedded test files: an index page, an icon, a script and a stylesheet.
 * Gzipped derives compressed forms for the negotiation test; the others run with plain forms
 * alone, or with no files at all.
 */
#include "webui/webui.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "api/compress.hpp"
#include "testkit/gzip.hpp"

namespace tavro::embed {
const Bundle& webui_testdata();
}

namespace tavro::webui {
namespace {

// Must equal the test bundle's index.html byte for byte.
constexpr std::string_view kIndex = "<!doctype html><title>Tavro</title>\n";
// 36 distinct characters, the exact content of the test script, so a slice reveals its offsets:
// digits sit at 0 to 9 and letters at 10 to 35.
constexpr std::string_view kScript = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

// An empty range or accept sends no such header. The target is copied from r.path because path has
// been moved from by then.
httpx::Response Get(const httpx::Handler& h, std::string path, std::string range = "",
                    std::string method = "GET", std::string accept = "") {
  httpx::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.target = r.path;
  if (!range.empty()) r.headers.emplace("Range", std::move(range));
  if (!accept.empty()) r.headers.emplace("Accept-Encoding", std::move(accept));
  httpx::Response w;
  h(r, w);
  return w;
}

// An empty bundle has no index.html, so page paths reach the 503 note. "/assets" counts as a page
// path since it lacks the slash after the folder name, while "/assets/app.js" still gets 404,
// which is decided before the index lookup.
TEST(WebUI, WithoutIndexEveryPageIsA503Note) {
  const embed::Bundle empty{std::span<const embed::File>{}};
  const httpx::Handler h = HandlerFor(empty);
  for (const char* path : {"/", "/index.html", "/pos", "/assets"}) {
    const httpx::Response w = Get(h, path);
    EXPECT_EQ(w.status, 503) << path;
    EXPECT_TRUE(w.body.starts_with("The Tavro screen hasn't been built.")) << w.body;
    EXPECT_TRUE(w.body.ends_with(".\n")) << w.body;
    EXPECT_EQ(w.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.Header("X-Content-Type-Options"), "nosniff");
  }
  EXPECT_EQ(Get(h, "/assets/app.js").status, 404);
}

// Covers names that clean to nothing, to index.html or to no known file.
// "/assets/../../index.html" becomes "index.html", and "/favicon.svg/.." becomes the root, not the
// icon.
TEST(WebUI, PathsThatAreNotFilesGetTheIndexPage) {
  const httpx::Handler h = HandlerFor(embed::webui_testdata());
  const char* paths[] = {
      "/",
      "/index.html",
      "/pos",
      "/customers/7",
      "/assets",
      "/assets/",
      "//pos//",
      "/../../etc/passwd",
      "/assets/../../index.html",
      "/favicon.svg/..",
      "/./",
  };
  for (const char* path : paths) {
    // POST shows that the page answer doesn't depend on the method.
    const httpx::Response w = Get(h, path, "", "POST");
    EXPECT_EQ(w.status, 200) << path;
    EXPECT_EQ(w.body, kIndex) << path;
    EXPECT_EQ(w.Header("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_EQ(w.Header("Cache-Control"), "no-cache") << path;
  }
}

TEST(WebUI, FilesAreServedAsTheyAreAndOnlyAssetsAreCachedForAYear) {
  const httpx::Handler h = HandlerFor(embed::webui_testdata());
  struct Case {
    std::string path, type, cache;
  } cases[] = {
      {"/favicon.svg", "image/svg+xml", ""},
      {"//favicon.svg/", "image/svg+xml", ""},
      {"/assets/app-1a2b3c.js", "text/javascript; charset=utf-8", std::string(kImmutable)},
      {"/pos/../assets/./app-9f8e7d.css", "text/css; charset=utf-8", std::string(kImmutable)},
  };
  for (const Case& c : cases) {
    const httpx::Response w = Get(h, c.path);
    EXPECT_EQ(w.status, 200) << c.path;
    EXPECT_EQ(w.Header("Content-Type"), c.type) << c.path;
    EXPECT_EQ(w.Header("Cache-Control"), c.cache) << c.path;
    EXPECT_EQ(w.Header("Accept-Ranges"), "bytes") << c.path;
  }
  EXPECT_EQ(Get(h, "/assets/app-1a2b3c.js").body, kScript);
}

// A name below an existing file, such as app-1a2b3c.js/x, is just another unknown key under
// assets/. No Cache-Control may be set, or a year-long one would keep the 404 alive.
TEST(WebUI, AMissingAssetIs404) {
  const httpx::Handler h = HandlerFor(embed::webui_testdata());
  for (const char* path : {"/assets/missing.js", "/assets/app-1a2b3c.js/x", "/assets//nope/"}) {
    const httpx::Response w = Get(h, path);
    EXPECT_EQ(w.status, 404) << path;
    EXPECT_EQ(w.body, "not found\n");
    EXPECT_EQ(w.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.Header("Cache-Control"), "");
  }
}

// Each case is judged against the 36-byte script. They cover ends clipped to the file, suffixes,
// and the line between 416 (well formed but beyond the file) and 200 (header ignored). The long
// run of nines would overflow 64 bits; it saturates and counts as past the end.
TEST(WebUI, ByteRanges) {
  const httpx::Handler h = HandlerFor(embed::webui_testdata());
  const std::string script = "/assets/app-1a2b3c.js";
  struct Case {
    std::string range;
    int status;
    std::string content_range, body;
  } cases[] = {
      {"bytes=0-3", 206, "bytes 0-3/36", "0123"},
      {"bytes=30-", 206, "bytes 30-35/36", "uvwxyz"},
      {"bytes=-4", 206, "bytes 32-35/36", "wxyz"},
      {"bytes=-100", 206, "bytes 0-35/36", std::string(kScript)},
      {"bytes=34-1000", 206, "bytes 34-35/36", "yz"},
      {"bytes= 1-2 ", 206, "bytes 1-2/36", "12"},
      {"bytes=36-", 416, "bytes */36", "requested range not satisfiable\n"},
      {"bytes=-0", 416, "bytes */36", "requested range not satisfiable\n"},
      // Ignored, so the whole file: another unit, bad syntax, more than the file.
      {"items=0-3", 200, "", std::string(kScript)},
      {"bytes=5-2", 200, "", std::string(kScript)},
      {"bytes=a-b", 200, "", std::string(kScript)},
      {"bytes=0-35,0-35", 200, "", std::string(kScript)},
      {"bytes=99999999999999999999999-", 416, "bytes */36", "requested range not satisfiable\n"},
  };
  for (const Case& c : cases) {
    const httpx::Response w = Get(h, script, c.range);
    EXPECT_EQ(w.status, c.status) << c.range;
    EXPECT_EQ(w.Header("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(w.body, c.body) << c.range;
  }

  // Ranges apply to the file reads only.
  EXPECT_EQ(Get(h, script, "bytes=0-3", "POST").status, 200);
  EXPECT_EQ(Get(h, "/pos", "bytes=0-3").body, kIndex);
}

// The two ranges total 4 bytes, less than the file, so they aren't answered with a 200. On 36
// bytes "-2" means 34-35.
TEST(WebUI, SeveralRangesAreOneMultipartAnswer) {
  const httpx::Handler h = HandlerFor(embed::webui_testdata());
  const httpx::Response w = Get(h, "/assets/app-1a2b3c.js", "bytes=0-1,-2");
  ASSERT_EQ(w.status, 206);
  const std::string type = w.Header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // The boundary is read back from the header, so the test doesn't fix how it is chosen.
  const std::string b = type.substr(prefix.size());
  EXPECT_EQ(w.body,
            "--" + b +
                "\r\nContent-Range: bytes 0-1/36\r\nContent-Type: text/javascript; charset=utf-8\r\n\r\n"
                "01\r\n--" +
                b +
                "\r\nContent-Range: bytes 34-35/36\r\nContent-Type: text/javascript; "
                "charset=utf-8\r\n\r\nyz\r\n--" +
                b + "--\r\n");
}

// The gzip forms of the test files but the icon, as the build would make
// them (it would skip those that do not shrink; the handler serves what it
// is given).
const embed::Bundle& Gzipped() {
  // Built on first use and never freed, so handlers can keep views into it. The containers inside
  // are static too, since the bundle's entries refer to their memory.
  static const auto* bundle = [] {
    // A deque, since growing it at the end leaves earlier strings in place; a vector could move
    // them and invalidate views already in files.
    static std::deque<std::string> packed;
    static std::vector<embed::File> files;
    for (const embed::File& f : embed::webui_testdata().Files()) {
      // Leaves one file without a gzip form, for the case where Vary must be absent.
      if (f.path == "favicon.svg") continue;
      files.push_back({f.path, packed.emplace_back(api::Gzip(f.data, 9))});
    }
    return new embed::Bundle(files);
  }();
  return *bundle;
}

// An empty body in a case means that the expected text is whatever the same path returns to a
// client that sends no Accept-Encoding. HEAD expects a full body because the handler fills it for
// that method too.
TEST(WebUI, GzipFormsGoToClientsThatTakeThem) {
  const httpx::Handler h = HandlerFor(embed::webui_testdata(), Gzipped());
  struct Case {
    std::string path, accept, method, range;
    int status;
    bool gzip, vary;
    std::string body, type, cache;
  } cases[] = {
      {"/assets/app-1a2b3c.js", "gzip, deflate, br", "GET", "", 200, true, true, std::string(kScript),
       "text/javascript; charset=utf-8", std::string(kImmutable)},
      {"/assets/app-1a2b3c.js", "gzip", "HEAD", "", 200, true, true, std::string(kScript),
       "text/javascript; charset=utf-8", std::string(kImmutable)},
      {"/assets/app-1a2b3c.js", "", "GET", "", 200, false, true, std::string(kScript),
       "text/javascript; charset=utf-8", std::string(kImmutable)},
      {"/assets/app-1a2b3c.js", "gzip;q=0, br", "GET", "", 200, false, true, std::string(kScript),
       "text/javascript; charset=utf-8", std::string(kImmutable)},
      // Ranges count in the file's own bytes.
      {"/assets/app-1a2b3c.js", "gzip", "GET", "bytes=0-3", 206, false, true, "0123",
       "text/javascript; charset=utf-8", std::string(kImmutable)},
      {"/assets/app-9f8e7d.css", "*", "GET", "", 200, true, true, "", "text/css; charset=utf-8",
       std::string(kImmutable)},
      // The page, for its own name and for the screen's routes.
      {"/", "gzip", "GET", "", 200, true, true, std::string(kIndex), "text/html; charset=utf-8", "no-cache"},
      {"/customers/7", "gzip", "GET", "", 200, true, true, std::string(kIndex), "text/html; charset=utf-8",
       "no-cache"},
      {"/pos", "", "GET", "", 200, false, true, std::string(kIndex), "text/html; charset=utf-8", "no-cache"},
      // Without a gzip form nothing varies.
      {"/favicon.svg", "gzip", "GET", "", 200, false, false, "", "image/svg+xml", ""},
      {"/assets/missing.js", "gzip", "GET", "", 404, false, false, "not found\n", "text/plain; charset=utf-8",
       ""},
  };
  for (const Case& c : cases) {
    const std::string name = c.method + " " + c.path + " [" + c.accept + "] " + c.range;
    const httpx::Response w = Get(h, c.path, c.range, c.method, c.accept);
    EXPECT_EQ(w.status, c.status) << name;
    EXPECT_EQ(w.Header("Content-Encoding"), c.gzip ? "gzip" : "") << name;
    EXPECT_EQ(w.Header("Vary"), c.vary ? "Accept-Encoding" : "") << name;
    EXPECT_EQ(w.Header("Content-Type"), c.type) << name;
    EXPECT_EQ(w.Header("Cache-Control"), c.cache) << name;
    // If unpacking fails, the placeholder text makes the comparison below fail with a readable
    // value.
    const std::string plain = c.gzip ? testkit::Gunzip(w.body).value_or("not gzip") : w.body;
    if (!c.body.empty()) {
      EXPECT_EQ(plain, c.body) << name;
    } else {
      EXPECT_EQ(plain, Get(h, c.path).body) << name;
    }
  }
}

}  // namespace
}  // namespace tavro::webui
