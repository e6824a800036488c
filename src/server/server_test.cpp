/*
 * Sends requests directly to the handler that NewRouter builds and checks status, body, error code
 * and headers, so routing and middleware are tested together without a socket. Fixture supplies a
 * screen and a control channel but no areas; AreaFixture supplies areas and gates but no screen.
 * Handlers in both reach back into their fixture through a captured `this`, so a fixture has to
 * stay in place for as long as its handler is used. Tests read the recorded calls afterwards to
 * tell a refused request from one that reached its route.
 */
#include "server/server.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "logging/logging.hpp"
#include "testkit/http.hpp"
#include "version/version.hpp"

namespace tavro::server {

namespace {

using testkit::Send;

// Called on refusals, 404s and 500s as well as on good answers: SecurityHeaders is the first
// middleware on the root, so an answer made further in must carry both headers too. `what` names
// the request in a failure message.
void ExpectSecurityHeaders(const testkit::Reply& w, const std::string& what) {
  EXPECT_EQ(w.Header("X-Frame-Options"), "DENY") << what;
  EXPECT_EQ(w.Header("Content-Security-Policy"), "frame-ancestors 'none'") << what;
}

// A router with a stand-in web screen and control channel that record what
// reached them.
struct Fixture {
  // One "METHOD path" entry per request the screen answered, in order of arrival.
  std::vector<std::string> ui_paths;
  // Zero after a request shows that it was stopped before either control route ran.
  int control_calls = 0;
  Handler h;

  // Areas and gates stay empty here. Mount returns early when no area has the part, so the empty
  // gates do not abort the build.
  explicit Fixture(bool lan_mode = false) {
    Deps d;
    d.instance_id = "inst-1";
    d.boot = "boot-1";
    d.lan_mode = lan_mode;
    d.ui = [this](httpx::Request& r, httpx::Response& w) {
      // Thrown before the path is recorded, so that Recoverer has an exception to turn into a 500.
      if (r.path == "/boom") throw std::runtime_error("screen broke");
      ui_paths.push_back(r.method + " " + r.path);
      w.body = "screen";
    };
    d.control = [this](Router& r) {
      // The full path is registered on the root's loopback group, not inside the /api route, which
      // is why RequireJSON does not apply to it.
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
    // Only the handler is kept; no test here looks at which routes stream their bodies.
    h = NewRouter(d).handler;
  }
};

TEST(NewRouter, HealthAnswersFourKeysInOrder) {
  Fixture f;
  const testkit::Reply w = Send(f.h, {.target = "/api/health"});
  ASSERT_EQ(w.status, 200);
  ExpectSecurityHeaders(w, "health");
  // ordered_json keeps the keys as the body has them. Plain nlohmann::json sorts them, and since
  // the expected order is also alphabetical, the check below would then pass for any order.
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
  // The control rows show that unknown paths and wrong methods under /api/control get the same
  // JSON errors as the rest of /api, though the channel is mounted separately.
  for (const Case& c : cases) {
    const std::string what = c.method + " " + c.path;
    const testkit::Reply w = Send(f.h, {.method = c.method, .target = c.path});
    EXPECT_EQ(w.status, c.status) << what;
    const auto j = nlohmann::json::parse(w.body);
    EXPECT_EQ(j["error"]["code"], c.code) << what;
    EXPECT_EQ(j["error"]["message"], c.message) << what;
    EXPECT_FALSE(w.headers.contains("Allow")) << what;
    ExpectSecurityHeaders(w, what);
  }
  // One fixture served all the cases, so this covers each of them: no API path fell through to the
  // screen.
  EXPECT_TRUE(f.ui_paths.empty());
}

TEST(NewRouter, EverythingOutsideAPIGoesToTheScreenUnchanged) {
  Fixture f;
  // "/api-docs" and "/apix/y" begin with the letters of "/api" but are other path segments, so
  // they belong to the screen.
  for (const char* path : {"/", "/pos", "/api-docs", "/apix/y", "/customers/7"}) {
    const testkit::Reply w = Send(f.h, {.target = path});
    EXPECT_EQ(w.body, "screen") << path;
    ExpectSecurityHeaders(w, path);
  }
  // The screen is the root's NotFound handler, not a GET route, so a POST reaches it as well.
  Send(f.h, {.method = "POST", .target = "/pos"});
  EXPECT_EQ(f.ui_paths, (std::vector<std::string>{"GET /", "GET /pos", "GET /api-docs", "GET /apix/y",
                                                  "GET /customers/7", "POST /pos"}));
}

// With an empty `ui` the root keeps the router's own NotFound answer, which still passes through
// the global middleware.
TEST(NewRouter, WithoutAScreenOtherPathsAre404) {
  const Handler h = NewRouter(Deps{}).handler;
  const testkit::Reply w = Send(h, {.target = "/pos"});
  EXPECT_EQ(w.status, 404);
  ExpectSecurityHeaders(w, "/pos");
}

TEST(NewRouter, HostGuardCoversEveryAnswer) {
  Fixture f;
  // A known route, an unknown API path and a screen path: all three give 403, not 200 or 404,
  // because HostGuard sits on the root and refuses before the route's answer is made.
  for (const char* path : {"/api/health", "/api/nothing", "/pos"}) {
    const testkit::Reply w = Send(f.h, {.target = path, .headers = {{"Host", "shop.example:47815"}}});
    EXPECT_EQ(w.status, 403) << path;
    EXPECT_EQ(w.Code(), "bad_host") << path;
    ExpectSecurityHeaders(w, path);
  }
  EXPECT_TRUE(f.ui_paths.empty());

  // The same request goes to both routers, so lan_mode alone decides between 403 and 200.
  const testkit::Request lan{
      .target = "/api/health", .headers = {{"Host", "192.168.1.20:47815"}}, .remote_addr = "192.168.1.7"};
  EXPECT_EQ(Send(f.h, lan).status, 403);
  Fixture on(true);
  EXPECT_EQ(Send(on.h, lan).status, 200);
}

TEST(NewRouter, JSONRuleAppliesToTheAPIGroupOnly) {
  Fixture f;
  // The control channel has no JSON rule.
  EXPECT_EQ(Send(f.h, {.method = "POST", .target = "/api/control/quit"}).status, 202);
  // The count confirms that the 202 came from the quit handler itself.
  EXPECT_EQ(f.control_calls, 1);
}

TEST(NewRouter, ControlIsLoopbackOnly) {
  // LAN mode is on so that HostGuard accepts the LAN Host header. With it off the answer would
  // also be 403, but with code bad_host, and LoopbackOnly would go untested.
  Fixture f(true);
  const testkit::Request from_lan{.target = "/api/control/status",
                                  .headers = {{"Host", "192.168.1.20:47815"}},
                                  .remote_addr = "192.168.1.7"};
  const testkit::Reply w = Send(f.h, from_lan);
  EXPECT_EQ(w.status, 403);
  EXPECT_EQ(w.Code(), "loopback_only");
  EXPECT_EQ(f.control_calls, 0);

  // The same router answers a request that keeps Send's default address, so the refusal above
  // depended on the caller and not on the route.
  EXPECT_EQ(Send(f.h, {.target = "/api/control/status"}).body, "status");
  EXPECT_EQ(f.control_calls, 1);
}

TEST(NewRouter, APanicFailsOneRequestOnly) {
  // Declared before the request so that the line logged while handling it is captured.
  logging::Capture logs;
  Fixture f;
  const testkit::Reply w = Send(f.h, {.target = "/boom"});
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.Code(), "internal");
  ExpectSecurityHeaders(w, "/boom");
  int panics = 0;
  for (const std::string& line : logs.Lines())
    if (nlohmann::json::parse(line)["msg"] == "handler panic") ++panics;
  EXPECT_EQ(panics, 1);

  // The same handler is used again: the exception must not have spoiled the router for later
  // requests.
  EXPECT_EQ(Send(f.h, {.target = "/api/health"}).status, 200);
}

// One area with a route in every group and one with a signed-in route only,
// behind stand-in gates that answer a status of their own when they refuse.
struct AreaFixture {
  // The gates read both flags on each request, so a test can set them after the router is built.
  bool signed_in = false;
  bool set_up = false;
  Handler h;

  // The area functions capture `answer` by reference, which holds because NewRouter calls them
  // before this constructor returns. The handlers they register live on, so `answer` gives each
  // its own copy of `what`, a pointer to a string literal.
  AreaFixture() {
    // Makes a middleware that calls `next` only when `passes()` is true. Each nested lambda copies
    // what it needs, since the handler outlives the call that made it. A refusal sets a status and
    // no body, which tells it apart from the router's own coded errors.
    auto gate = [](std::function<bool()> passes, int status) -> Middleware {
      return [passes, status](Handler next) -> Handler {
        return [passes, status, next](httpx::Request& r, httpx::Response& w) {
          if (!passes()) {
            w.status = status;
            return;
          }
          next(r, w);
        };
      };
    };
    auto answer = [](const char* what) {
      return [what](httpx::Request&, httpx::Response& w) { w.body = what; };
    };
    Deps d;
    d.gates = {.signed_in = gate([this] { return signed_in; }, 401),
               .not_set_up = gate([this] { return !set_up; }, 409)};
    d.areas = {
        {.open = [&](Router& r) { r.Get("/open", answer("open")); },
         .staff = [&](Router& r) { r.Get("/staff", answer("staff")); },
         .setting_up = [&](Router& r) { r.Get("/wizard", answer("wizard")); },
         .uploads = [&](Router& r) { r.Post("/upload", answer("upload")); },
         .setting_up_uploads = [&](Router& r) { r.Post("/wizard-upload", answer("wizard-upload")); }},
        {.staff = [&](Router& r) { r.Get("/second", answer("second")); }},
    };
    h = NewRouter(d).handler;
  }
};

// Several rows fix the order of the checks. A signed-in upload without its header gets 400, so the
// header rule is settled first. A wizard request from the LAN gets 403 while the shop is not set
// up, so it is the loopback check that refuses it.
TEST(NewRouter, EveryAreaMountsBehindTheGatesOfItsGroup) {
  struct Case {
    std::string method, path;
    bool signed_in, set_up, upload_header, from_lan;
    int status;
    std::string body_or_code;
  } cases[] = {
      {"GET", "/api/open", false, true, false, false, 200, "open"},
      {"GET", "/api/staff", false, false, false, false, 401, ""},
      {"GET", "/api/staff", true, true, false, false, 200, "staff"},
      {"GET", "/api/second", false, false, false, false, 401, ""},
      {"GET", "/api/second", true, false, false, false, 200, "second"},
      {"GET", "/api/wizard", false, false, false, false, 200, "wizard"},
      {"GET", "/api/wizard", false, true, false, false, 409, ""},
      {"GET", "/api/wizard", false, false, false, true, 403, "loopback_only"},
      {"POST", "/api/upload", true, true, false, false, 400, "upload_header_required"},
      {"POST", "/api/upload", false, true, true, false, 401, ""},
      {"POST", "/api/upload", true, true, true, false, 200, "upload"},
      {"POST", "/api/wizard-upload", false, false, true, false, 200, "wizard-upload"},
      {"POST", "/api/wizard-upload", false, true, true, false, 409, ""},
      {"POST", "/api/wizard-upload", false, false, true, true, 403, "loopback_only"},
      {"POST", "/api/wizard-upload", false, false, false, false, 400, "upload_header_required"},
  };
  // `body_or_code` holds the body for a 200 and the error code otherwise. It is empty for 401 and
  // 409, where the fixture's gates write no code to compare.
  for (const Case& c : cases) {
    const std::string what = c.method + " " + c.path + (c.signed_in ? " signed in" : "") +
                             (c.set_up ? " set up" : "") + (c.from_lan ? " from the LAN" : "");
    // A new fixture for each row, so no flag carries over from the row before.
    AreaFixture f;
    f.signed_in = c.signed_in;
    f.set_up = c.set_up;
    testkit::Request r{
        .method = c.method, .target = c.path, .remote_addr = c.from_lan ? "10.0.0.9" : "127.0.0.1"};
    if (c.upload_header) r.headers.emplace("X-Tavro-Upload", "1");
    const testkit::Reply w = Send(f.h, r);
    EXPECT_EQ(w.status, c.status) << what;
    if (c.status == 200) {
      EXPECT_EQ(w.body, c.body_or_code) << what;
    } else if (!c.body_or_code.empty()) {
      EXPECT_EQ(w.Code(), c.body_or_code) << what;
    }
  }
}

// Giving `staff` a function is what triggers the stop: Mount checks the gates only once an area
// has the part. EXPECT_DEATH runs the call in a child process and matches the text on stderr, so
// the abort does not end the test run.
TEST(NewRouterDeathTest, AnAreaBehindAMissingGateStopsTheProgram) {
  Deps d;
  d.areas = {{.staff = [](Router& r) { r.Get("/x", [](httpx::Request&, httpx::Response&) {}); }}};
  EXPECT_DEATH(NewRouter(d), "gate that was not given");
}

}  // namespace
}  // namespace tavro::server
