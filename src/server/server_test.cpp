#include "server/server.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/call_test.hpp"
#include "logging/logging.hpp"
#include "version/version.hpp"

namespace tavro::server {

namespace testing = api::testing;
namespace {

using testing::Call;
using testing::ErrorCode;
using testing::Send;

void ExpectSecurityHeaders(const httpx::Response& w, const std::string& what) {
  EXPECT_EQ(w.Header("X-Frame-Options"), "DENY") << what;
  EXPECT_EQ(w.Header("Content-Security-Policy"), "frame-ancestors 'none'") << what;
}

// A router with a stand-in web screen and control channel that record what
// reached them.
struct Fixture {
  std::vector<std::string> ui_paths;
  int control_calls = 0;
  Handler h;

  explicit Fixture(bool lan_mode = false) {
    Deps d;
    d.instance_id = "inst-1";
    d.boot = "boot-1";
    d.lan_mode = lan_mode;
    d.ui = [this](httpx::Request& r, httpx::Response& w) {
      if (r.path == "/boom") throw std::runtime_error("screen broke");
      ui_paths.push_back(r.method + " " + r.path);
      w.body = "screen";
    };
    d.control = [this](Router& r) {
      r.Route("/api/control", [this](Router& c) {
        c.Get("/status", [this](httpx::Request&, httpx::Response& w) {
          ++control_calls;
          w.body = "status";
        });
        c.Post("/quit", [this](httpx::Request&, httpx::Response& w) {
          ++control_calls;
          w.status = 202;
        });
      });
    };
    h = NewRouter(d).handler;
  }
};

TEST(NewRouter, HealthAnswersFourKeysInOrder) {
  Fixture f;
  const httpx::Response w = Send(f.h, {.path = "/api/health"});
  ASSERT_EQ(w.status, 200);
  ExpectSecurityHeaders(w, "health");
  const auto j = nlohmann::ordered_json::parse(w.body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "boot", "instance", "version"}));
  EXPECT_EQ(j["app"], "tavro");
  EXPECT_EQ(j["boot"], "boot-1");
  EXPECT_EQ(j["instance"], "inst-1");
  EXPECT_EQ(j["version"], version::Version());
  EXPECT_FALSE(version::Version().empty());
}

TEST(NewRouter, APIPathsWithoutARouteAnswerJSONErrors) {
  Fixture f;
  struct Case {
    std::string method, path;
    int status;
    std::string code, message;
  } cases[] = {
      {"GET", "/api/nothing", 404, "not_found", "No such endpoint."},
      {"GET", "/api", 404, "not_found", "No such endpoint."},
      {"GET", "/api/", 404, "not_found", "No such endpoint."},
      // No route matched, so the JSON rule never ran.
      {"POST", "/api/nothing", 404, "not_found", "No such endpoint."},
      {"GET", "/api/control/nothing", 404, "not_found", "No such endpoint."},
      {"PUT", "/api/health", 405, "method_not_allowed", "That action isn't supported here."},
      {"HEAD", "/api/health", 405, "method_not_allowed", "That action isn't supported here."},
      {"DELETE", "/api/control/status", 405, "method_not_allowed", "That action isn't supported here."},
  };
  for (const Case& c : cases) {
    const std::string what = c.method + " " + c.path;
    const httpx::Response w = Send(f.h, {.method = c.method, .path = c.path});
    EXPECT_EQ(w.status, c.status) << what;
    const auto j = nlohmann::json::parse(w.body);
    EXPECT_EQ(j["error"]["code"], c.code) << what;
    EXPECT_EQ(j["error"]["message"], c.message) << what;
    EXPECT_FALSE(w.headers.contains("Allow")) << what;
    ExpectSecurityHeaders(w, what);
  }
  EXPECT_TRUE(f.ui_paths.empty());
}

TEST(NewRouter, EverythingOutsideAPIGoesToTheScreenUnchanged) {
  Fixture f;
  for (const char* path : {"/", "/pos", "/api-docs", "/apix/y", "/customers/7"}) {
    const httpx::Response w = Send(f.h, {.path = path});
    EXPECT_EQ(w.body, "screen") << path;
    ExpectSecurityHeaders(w, path);
  }
  Send(f.h, {.method = "POST", .path = "/pos"});
  EXPECT_EQ(f.ui_paths, (std::vector<std::string>{"GET /", "GET /pos", "GET /api-docs", "GET /apix/y",
                                                  "GET /customers/7", "POST /pos"}));
}

TEST(NewRouter, WithoutAScreenOtherPathsAre404) {
  const Handler h = NewRouter(Deps{}).handler;
  const httpx::Response w = Send(h, {.path = "/pos"});
  EXPECT_EQ(w.status, 404);
  ExpectSecurityHeaders(w, "/pos");
}

TEST(NewRouter, HostGuardCoversEveryAnswer) {
  Fixture f;
  for (const char* path : {"/api/health", "/api/nothing", "/pos"}) {
    const httpx::Response w = Send(f.h, {.path = path, .headers = {{"Host", "shop.example:47815"}}});
    EXPECT_EQ(w.status, 403) << path;
    EXPECT_EQ(ErrorCode(w), "bad_host") << path;
    ExpectSecurityHeaders(w, path);
  }
  EXPECT_TRUE(f.ui_paths.empty());

  const Call lan{
      .path = "/api/health", .headers = {{"Host", "192.168.1.20:47815"}}, .remote_addr = "192.168.1.7"};
  EXPECT_EQ(Send(f.h, lan).status, 403);
  Fixture on(true);
  EXPECT_EQ(Send(on.h, lan).status, 200);
}

TEST(NewRouter, JSONRuleAppliesToTheAPIGroupOnly) {
  Fixture f;
  // The control channel has no JSON rule.
  EXPECT_EQ(Send(f.h, {.method = "POST", .path = "/api/control/quit"}).status, 202);
  EXPECT_EQ(f.control_calls, 1);
}

TEST(NewRouter, ControlIsLoopbackOnly) {
  Fixture f(true);
  const Call from_lan{.path = "/api/control/status",
                      .headers = {{"Host", "192.168.1.20:47815"}},
                      .remote_addr = "192.168.1.7"};
  const httpx::Response w = Send(f.h, from_lan);
  EXPECT_EQ(w.status, 403);
  EXPECT_EQ(ErrorCode(w), "loopback_only");
  EXPECT_EQ(f.control_calls, 0);

  EXPECT_EQ(Send(f.h, {.path = "/api/control/status"}).body, "status");
  EXPECT_EQ(f.control_calls, 1);
}

TEST(NewRouter, APanicFailsOneRequestOnly) {
  logging::Capture logs;
  Fixture f;
  const httpx::Response w = Send(f.h, {.path = "/boom"});
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(ErrorCode(w), "internal");
  ExpectSecurityHeaders(w, "/boom");
  int panics = 0;
  for (const std::string& line : logs.Lines())
    if (nlohmann::json::parse(line)["msg"] == "handler panic") ++panics;
  EXPECT_EQ(panics, 1);

  EXPECT_EQ(Send(f.h, {.path = "/api/health"}).status, 200);
}

}  // namespace
}  // namespace tavro::server
