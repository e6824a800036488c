/*
 * Checks the address parser, the host check and the middleware with tables of inputs and small
 * handlers that are sent test requests. Most wrappers stand in front of one handler that writes
 * "ok", so that body shows the request got through, while a refusal is judged by its status and
 * error code. The exception tests also capture the log and parse each line as JSON, to check what
 * was recorded along with what was answered.
 */
#include "api/middleware.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "api/ip.hpp"
#include "logging/logging.hpp"
#include "testkit/http.hpp"

namespace tavro::api {
namespace {

using httpx::Handler;
using testkit::Send;

const Handler kOK = [](httpx::Request&, httpx::Response& w) { w.body = "ok"; };

TEST(IP, ParsesAsInetPtonDoes) {
  struct Case {
    const char* text;
    bool valid, loopback;
  } cases[] = {
      {"127.0.0.1", true, true},
      {"127.255.0.9", true, true},
      {"0.0.0.0", true, false},
      {"192.168.1.20", true, false},
      {"255.255.255.255", true, false},
      {"::1", true, true},
      {"0:0:0:0:0:0:0:1", true, true},
      {"::", true, false},
      {"::2", true, false},
      {"fe80::1", true, false},
      {"FE80::A:b", true, false},
      {"1:2:3:4:5:6:7:8", true, false},
      {"1:2:3:4:5:6:7::", true, false},
      {"::ffff:127.0.0.1", true, true},  // IPv4-mapped loopback, as dual-stack sockets report it
      {"::ffff:10.0.0.1", true, false},
      {"64:ff9b::1.2.3.4", true, false},
      {"", false, false},
      {"127.0.0", false, false},
      {"127.0.0.1.", false, false},
      {"127.0.0.01", false, false},
      {"256.0.0.1", false, false},
      {"1234.0.0.1", false, false},
      {" 127.0.0.1", false, false},
      {"localhost", false, false},
      {":::", false, false},
      {"1::2::3", false, false},
      {":1", false, false},
      {"1:", false, false},
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"1:2:3:4:5:6:7:8::", false, false},
      {"12345::", false, false},
      {"::1%lo", false, false},
      {"[::1]", false, false},
      {"::1.2.3", false, false},
      {"1:2:3:4:5:6:7:1.2.3.4", false, false},
  };
  for (const Case& c : cases) {
    const auto ip = ParseIP(c.text);
    EXPECT_EQ(ip.has_value(), c.valid) << c.text;
    // The loopback column is read only for text that parsed, so it has no effect in an invalid
    // row.
    if (ip) {
      EXPECT_EQ(ip->IsLoopback(), c.loopback) << c.text;
    }
  }
}

// The two columns differ only for addresses that are not loopback. "localhost.example" and
// "mylocalhost" fail in both, since the name must be "localhost" itself or end in ".localhost"
// with its dot.
TEST(HostAllowed, AcceptsLocalNamesAlwaysAndOtherAddressesOnlyInLANMode) {
  struct Case {
    const char* host;
    bool lan_off, lan_on;
  } cases[] = {
      {"localhost:47815", true, true},
      {"LOCALHOST:47815", true, true},
      {"localhost", true, true},
      {"shop.localhost:47815", true, true},
      {"127.0.0.1:47815", true, true},
      {"127.0.0.1", true, true},
      {"[::1]:47815", true, true},
      {"[::1]", true, true},
      {"192.168.1.20:47815", false, true},
      {"[fe80::1]:47815", false, true},
      {"shop.example:47815", false, false},
      {"localhost.example:47815", false, false},
      {"mylocalhost", false, false},
      {"", false, false},
      {"::1", true, true},  // cannot be split, so read whole
      {"[::1]:80:80", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostAllowed(c.host, false), c.lan_off) << c.host;
    EXPECT_EQ(HostAllowed(c.host, true), c.lan_on) << c.host;
  }
}

TEST(HostGuard, RefusesWith403BadHost) {
  const Handler h = HostGuard(false)(kOK);
  const testkit::Reply w = Send(h, {.headers = {{"Host", "192.168.1.20:47815"}}});
  EXPECT_EQ(w.status, 403);
  EXPECT_EQ(w.Code(), "bad_host");
  // The same address passes once LAN mode is on, so the setting alone decides.
  EXPECT_EQ(Send(HostGuard(true)(kOK), {.headers = {{"Host", "192.168.1.20:47815"}}}).body, "ok");
  EXPECT_EQ(Send(h, {.headers = {}}).status, 403);  // no Host header at all
}

// "get" is not exempt, because methods are compared in exact case. "application/jsonx" and
// "application/json-patch+json" would pass if the check looked only at how the type begins.
TEST(RequireJSON, NeedsTheJSONMediaTypeExceptForReads) {
  struct Case {
    const char* method;
    const char* content_type;  // nullptr: no header
    bool pass;
  } cases[] = {
      {"GET", nullptr, true},
      {"HEAD", nullptr, true},
      {"OPTIONS", nullptr, true},
      {"get", nullptr, false},
      {"POST", nullptr, false},
      {"POST", "", false},
      {"POST", "application/json", true},
      {"POST", "APPLICATION/JSON; charset=utf-8", true},
      {"PUT", " application/json ;charset", true},
      {"DELETE", "application/json;", true},
      {"POST", "text/plain", false},
      {"POST", "application/json-patch+json", false},
      {"POST", "application/jsonx", false},
      {"POST", "multipart/form-data; boundary=x", false},
  };
  const Handler h = RequireJSON(kOK);
  for (const Case& c : cases) {
    testkit::Request r{.method = c.method, .headers = {}, .remote_addr = ""};
    // An absent header and an empty one are separate cases; nullptr adds no header at all.
    if (c.content_type) r.headers.emplace("Content-Type", c.content_type);
    const testkit::Reply w = Send(h, r);
    if (c.pass) {
      EXPECT_EQ(w.body, "ok") << c.method << " " << (c.content_type ? c.content_type : "(none)");
    } else {
      EXPECT_EQ(w.status, 400) << c.method << " " << (c.content_type ? c.content_type : "(none)");
      EXPECT_EQ(w.Code(), "json_required");
      EXPECT_EQ(nlohmann::json::parse(w.body)["error"]["message"], "Requests must be sent as JSON.");
    }
  }
}

// The header's name matches in any letter case, but its value is compared as it stands, so "01"
// and "1 " with a trailing space are refused.
TEST(RequireUploadHeader, NeedsExactlyOne) {
  const Handler h = RequireUploadHeader(kOK);
  EXPECT_EQ(Send(h, {.method = "POST", .headers = {{"X-Tavro-Upload", "1"}}}).body, "ok");
  EXPECT_EQ(Send(h, {.method = "POST", .headers = {{"x-tavro-upload", "1"}}}).body, "ok");
  for (const char* v : {"", "true", "01", "1 "}) {
    const testkit::Reply w = Send(h, {.method = "POST", .headers = {{"X-Tavro-Upload", v}}});
    EXPECT_EQ(w.status, 400) << v;
    EXPECT_EQ(w.Code(), "upload_header_required") << v;
  }
  EXPECT_EQ(Send(h, {.method = "POST", .headers = {}}).Code(), "upload_header_required");
}

TEST(LoopbackOnly, PassesOnlyLoopbackPeers) {
  const Handler h = LoopbackOnly(kOK);
  for (const char* addr : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
    EXPECT_EQ(Send(h, {.remote_addr = addr}).body, "ok") << addr;
  // A loopback address with a port or brackets is refused as well, because it does not parse as a
  // bare address.
  for (const char* addr : {"192.168.1.20", "::2", "", "localhost", "127.0.0.1:5000", "[::1]", "garbage"}) {
    const testkit::Reply w = Send(h, {.remote_addr = addr});
    EXPECT_EQ(w.status, 403) << addr;
    EXPECT_EQ(w.Code(), "loopback_only") << addr;
  }
}

// The inner handler sets a header and half a body before it throws, so there is a half-made answer
// to drop. The same wrapped handler then serves a second request, which must succeed.
TEST(Recoverer, TurnsAnEscapingExceptionInto500AndKeepsServing) {
  logging::Capture logs;
  bool fail = true;
  // `fail` is captured by reference, so clearing it later changes the handler already wrapped in
  // `h`.
  const Handler inner = [&fail](httpx::Request&, httpx::Response& w) {
    w.SetHeader("Content-Disposition", "attachment; filename=\"half.csv\"");
    w.body = "half";
    if (fail) throw std::runtime_error("boom");
    w.body = "fine";
  };
  // SecurityHeaders must be the outer one. Inside Recoverer its headers would be set after the
  // copy was taken, and would be lost with the failed answer.
  const Handler h = SecurityHeaders(Recoverer(inner));

  const testkit::Reply w = Send(h, {.target = "/api/x"});
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.Code(), "internal");
  EXPECT_EQ(w.Header("X-Frame-Options"), "DENY");
  EXPECT_EQ(w.Header("Content-Disposition"), "");  // the failed handler's answer is dropped

  // One failure leaves two records: Recoverer's own "handler panic", and an "unhandled error" with
  // the "panic: " text it passed to httpx::WriteError.
  std::vector<nlohmann::json> panics, unhandled;
  for (const std::string& line : logs.Lines()) {
    const auto j = nlohmann::json::parse(line);
    if (j["msg"] == "handler panic") panics.push_back(j);
    if (j["msg"] == "unhandled error") unhandled.push_back(j);
  }
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0]["level"], "ERROR");
  EXPECT_EQ(panics[0]["panic"], "boom");
  EXPECT_EQ(panics[0]["path"], "/api/x");
  EXPECT_TRUE(panics[0].contains("stack"));
  ASSERT_EQ(unhandled.size(), 1u);
  // The whole record is searched, so the test does not depend on which field holds the text.
  EXPECT_NE(unhandled[0].dump().find("panic: boom"), std::string::npos) << unhandled[0].dump();

  fail = false;
  const testkit::Reply next = Send(h, {.target = "/api/x"});
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, "fine");
}

TEST(Recoverer, AnythingThrownCounts) {
  logging::Capture logs;
  // An int is no std::exception, so it reaches the catch-all, which has no message to read and
  // logs "unknown".
  const Handler h = Recoverer([](httpx::Request&, httpx::Response&) { throw 42; });
  EXPECT_EQ(Send(h, {}).status, 500);
  // Starting from false makes a missing record fail the test just as a wrong one does.
  bool found = false;
  for (const std::string& line : logs.Lines()) {
    const auto j = nlohmann::json::parse(line);
    if (j["msg"] == "handler panic") found = j["panic"] == "unknown";
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tavro::api
