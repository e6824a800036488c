// First-run setup over a real loopback server: the cookie the answer sets
// must sign the browser in through the transport too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "api/middleware.hpp"
#include "api/router.hpp"
#include "httpx/client.hpp"
#include "httpx/server.hpp"
#include "setup/setup.hpp"
#include "testkit/result.hpp"
#include "users/fixture_test.hpp"
#include "users/handler.hpp"

namespace tavro::setup {
namespace {

// Mounts the setup and user routes by hand on one router, with the same user service behind both,
// so the session made by setup is the one that RequireAuth checks.
TEST(SetupOverHTTP, TheOwnerIsSignedInByTheSetupAnswer) {
  users::testing::Staff s;
  Service svc(s.pool(), s.svc, s.clock);
  Handler setup_handler(svc, s.svc);
  users::Handler users_handler(s.svc);
  api::Router root;
  root.Route("/api", [&](api::Router& a) {
    a.Group([&](api::Router& js) {
      js.Use(api::RequireJSON);
      setup_handler.Routes(js, api::LoopbackOnly);
      users_handler.PublicRoutes(js);
      js.Group([&](api::Router& in) {
        in.Use(s.svc.RequireAuth());
        users_handler.Routes(in);
      });
    });
  });
  // Port 0 lets the system pick a free port, which the client then reads from Port().
  auto bound = httpx::Server::Bind("127.0.0.1", 0);
  ASSERT_THAT(bound, testkit::IsOk());
  std::unique_ptr<httpx::Server> server = std::move(*bound);
  // Serve occupies its thread until the server is closed, so the requests are sent from this one.
  std::thread serving([&, h = root.Build()] { (void)server->Serve(h); });
  const httpx::Client client("127.0.0.1", server->Port());
  const httpx::Headers json{{"Content-Type", "application/json"}};
  // An empty phone is accepted: Complete limits its length but does not require one.
  const std::string body = R"({"shop_name":"Esi's","shop_phone":"","owner_name":"Esi","owner_pin":"4321"})";

  auto done = client.Do("POST", "/api/setup", json, body);
  ASSERT_THAT(done, testkit::IsOk());
  EXPECT_EQ(done->status, 201) << done->body;
  const std::string cookie = done->Header("Set-Cookie");
  ASSERT_TRUE(cookie.starts_with("tavro_session=")) << cookie;
  EXPECT_TRUE(cookie.ends_with("; Path=/; HttpOnly; SameSite=Strict")) << cookie;

  // A browser sends back only the name=value pair, so the attributes from the first ';' on are cut
  // off.
  auto me = client.Do("GET", "/api/auth/me", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(nlohmann::json::parse(me->body, nullptr, false).value("name", ""), "Esi");

  // The body is still valid, so the 409 comes from the user count inside Complete's transaction.
  // That error returns before Login, hence no cookie.
  auto again = client.Do("POST", "/api/setup", json, body);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(again->Header("Set-Cookie"), "");

  // Close comes first because join waits for Serve to return.
  server->Close();
  serving.join();
}

}  // namespace
}  // namespace tavro::setup
