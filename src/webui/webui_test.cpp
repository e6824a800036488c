#include "webui/webui.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavro::embed {
const Bundle& webui_testdata();
}

namespace tavro::webui {
namespace {

constexpr std::string_view kIndex = "<!doctype html><title>Tavro</title>\n";
constexpr std::string_view kScript = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

httpx::Response Get(const httpx::Handler& h, std::string path, std::string range = "",
                    std::string method = "GET") {
  httpx::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.target = r.path;
  if (!range.empty()) r.headers.emplace("Range", std::move(range));
  httpx::Response w;
  h(r, w);
  return w;
}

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

TEST(WebUI, SeveralRangesAreOneMultipartAnswer) {
  const httpx::Handler h = HandlerFor(embed::webui_testdata());
  const httpx::Response w = Get(h, "/assets/app-1a2b3c.js", "bytes=0-1,-2");
  ASSERT_EQ(w.status, 206);
  const std::string type = w.Header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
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

}  // namespace
}  // namespace tavro::webui
