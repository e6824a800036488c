/*
 * Sends requests through a router built with the control routes and checks who gets past its two
 * guards and when quitting happens. Mounted supplies stub dependencies and counts the calls to
 * quit, so a test can tell a refused request from one that was answered with an error but still
 * acted. The requests go straight to the built handler, with the sender's address set by the test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/middleware.hpp"
#include "control/control.hpp"
#include "testkit/http.hpp"

namespace tavro::control {
namespace {

using testkit::Send;

// Mounted as the server mounts it: under /api/control in a loopback-only group.
struct Mounted {
  int quits = 0;
  httpx::Handler h;

  explicit Mounted(std::string token) {
    Deps deps;
    deps.status = [] { return Result<Status>(Status{}); };
    deps.backup = [] { return Result<std::pair<std::string, bool>>(std::pair{std::string("s"), true}); };
    // The callback holds this object's address, so a Mounted must stay where it was built: a
    // copy's handler would still count on the original.
    deps.quit = [this] { ++quits; };
    // This handler is gone once the constructor returns. The routes keep working because Routes
    // copies the token and the dependencies into them.
    const Handler handler(std::move(token), deps);
    api::Router root;
    // The loopback check sits on the outer group and so runs before the token guard, which is why
    // a LAN request gets 403 even where a missing token would give 404.
    root.Group([&](api::Router& g) {
      g.Use(api::LoopbackOnly);
      g.Route("/api/control", [&](api::Router& c) { handler.Routes(c); });
    });
    h = root.Build();
  }
};

const std::string kToken(64, 'a');

TEST(ControlRoutes, EveryPathUnderThePrefixIsLoopbackOnlyThenTokenGuarded) {
  Mounted m(kToken);
  // Covers a real route, a real route with the wrong method, an unknown path and the bare prefix,
  // which must all look alike from outside.
  const std::pair<const char*, const char*> paths[] = {
      {"GET", "/api/control/status"},  {"POST", "/api/control/quit"}, {"GET", "/api/control/quit"},
      {"GET", "/api/control/nothing"}, {"GET", "/api/control"},
  };
  for (const auto& [method, path] : paths) {
    const std::string what = std::string(method) + " " + path;
    // From the LAN, even with the right token: the loopback guard answers first.
    const auto lan = Send(m.h, {.method = method,
                                .target = path,
                                .headers = {{"Host", "localhost"}, {"X-Tavro-Control", kToken.c_str()}},
                                .remote_addr = "192.168.1.20"});
    EXPECT_EQ(lan.status, 403) << what;
    EXPECT_EQ(lan.Code(), "loopback_only") << what;
    // From the shop computer without the token: nothing is there.
    const auto bare = Send(m.h, {.method = method, .target = path});
    EXPECT_EQ(bare.status, 404) << what;
    EXPECT_EQ(bare.Code(), "not_found") << what;
  }
  EXPECT_EQ(m.quits, 0);
}

TEST(ControlRoutes, AnEmptyServerTokenOpensNothing) {
  Mounted m("");
  for (const char* sent : {"", " "}) {
    const auto w = Send(m.h, {.method = "POST",
                              .target = "/api/control/quit",
                              .headers = {{"Host", "localhost"}, {"X-Tavro-Control", sent}}});
    EXPECT_EQ(w.status, 404) << "[" << sent << "]";
  }
  EXPECT_EQ(m.quits, 0);
}

TEST(ControlRoutes, QuitAnswers202AndQuitsOnlyOnceTheAnswerIsSent) {
  Mounted m(kToken);
  auto w = Send(m.h, {.method = "POST",
                      .target = "/api/control/quit",
                      .headers = {{"Host", "localhost"}, {"X-Tavro-Control", kToken.c_str()}}});
  EXPECT_EQ(w.status, 202);
  EXPECT_EQ(w.body, "");
  EXPECT_EQ(m.quits, 0);
  // Send hands back the after_sent callback without running it, so the test can look at the moment
  // between the answer and the quit.
  ASSERT_TRUE(w.after_sent);
  w.after_sent();
  EXPECT_EQ(m.quits, 1);
}

}  // namespace
}  // namespace tavro::control
