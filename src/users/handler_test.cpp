#include "users/handler.hpp"

#include <gtest/gtest.h>

#include "api/middleware.hpp"
#include "api/router.hpp"
#include "testkit/http.hpp"
#include "testkit/result.hpp"
#include "users/auth.hpp"
#include "users/fixture_test.hpp"

namespace tavro::users {
namespace {

using testing::CodeOf;
using testing::Staff;
using testkit::Browser;
using testkit::Reply;

// The /api tree as the server's router builds it for these routes, plus
// one owner-or-manager group to try the role guard on.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = s.Add("Ama", "owner", "1111");
    manager = s.Add("Efua", "manager", "2222");
    cashier = s.Add("Kojo", "cashier", "3333");
    // Built on the heap and dropped once mounted, as NewRouter may do with
    // its handlers: the sanitizer catches a route that kept the handler.
    auto handler = std::make_unique<Handler>(s.svc);
    api::Router root;
    root.Route("/api", [&](api::Router& a) {
      a.Group([&](api::Router& js) {
        js.Use(api::RequireJSON);
        // The public routes sit outside the RequireAuth group below, since nobody could sign in if
        // login itself needed a session.
        handler->PublicRoutes(js);
        js.Group([&](api::Router& in) {
          in.Use(s.svc.RequireAuth());
          handler->Routes(in);
          in.Group([&](api::Router& om) {
            om.Use(RequireRole({Role::Owner, Role::Manager}));
            // 299 is a status the other routes don't use, so seeing it proves that this handler
            // ran.
            om.Get("/reports/x", [](httpx::Request&, httpx::Response& w) { w.status = 299; });
          });
        });
      });
    });
    h = root.Build();
  }
  // Signs in over HTTP, so the returned browser holds a real session cookie. The id and PIN are
  // spliced into the JSON unescaped and must not contain quotes.
  Browser SignedIn(const User& u, const std::string& pin) {
    Browser b(h);
    const Reply r =
        b.Do("POST", "/api/auth/login", R"({"user_id":")" + u.id + R"(","pin":")" + pin + R"("})");
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void.
    EXPECT_EQ(r.status, 200) << r.body;
    return b;
  }

  // Declared before h so that it is destroyed after it: the routes in h refer to the service in s.
  Staff s;
  httpx::Handler h;
  User owner, manager, cashier;
};

TEST_F(HandlerTest, SignInListShowsActiveAccountsOnly) {
  ASSERT_TRUE(s.svc.Deactivate(owner.id, cashier.id));
  Browser b(h);
  const Reply r = b.Do("GET", "/api/auth/users");
  ASSERT_EQ(r.status, 200);
  // Comparing the whole text also catches an extra field, such as active or created_at, slipping
  // into this public answer.
  EXPECT_EQ(r.json.dump(), R"([{"id":")" + owner.id + R"(","name":"Ama","role":"owner"},{"id":")" +
                               manager.id + R"(","name":"Efua","role":"manager"}])");
}

TEST_F(HandlerTest, LoginSetsTheSessionCookieAndMeAnswersTheAccount) {
  Browser b(h);
  b.user_agent = "Till/2";
  // The PIN is right, so only the unknown field x can be the cause of the refusal.
  EXPECT_EQ(
      b.Do("POST", "/api/auth/login", R"({"user_id":")" + cashier.id + R"(","pin":"3333","x":1})").Code(),
      "bad_json");
  const Reply wrong = b.Do("POST", "/api/auth/login", R"({"user_id":")" + cashier.id + R"(","pin":"0000"})");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.Code(), "wrong_pin");
  EXPECT_EQ(wrong.Message(), "Wrong PIN.");
  EXPECT_EQ(wrong.Header("Set-Cookie"), "");

  const Reply ok = b.Do("POST", "/api/auth/login", R"({"user_id":")" + cashier.id + R"(","pin":"3333"})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.Header("Set-Cookie"), "tavro_session=" + b.cookie + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(b.cookie.size(), 43u);
  EXPECT_EQ(ok.json["id"], cashier.id);
  EXPECT_EQ(s.Text("SELECT device_label FROM session"), "Till/2");

  const Reply me = b.Do("GET", "/api/auth/me");
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.json.dump(), ok.json.dump());
  // The raw body pins the field order, the closing newline and the time format: 250 microseconds
  // would be .000250, and dropping the trailing zero gives .00025.
  EXPECT_EQ(me.body, R"({"id":")" + cashier.id +
                         R"(","name":"Kojo","role":"cashier","active":true,"created_at":")" +
                         "2026-01-01T00:00:00.00025Z\"}\n");
}

TEST_F(HandlerTest, SignedInRoutesNeedALiveSession) {
  Browser b(h);
  const Reply none = b.Do("GET", "/api/auth/me");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.Code(), "no_session");
  EXPECT_EQ(none.Message(), "Please log in.");

  Browser in = SignedIn(cashier, "3333");
  // Ends the session behind the browser's back: it still sends its cookie, which must no longer
  // count.
  ASSERT_TRUE(s.svc.Logout(in.cookie));
  EXPECT_EQ(in.Do("GET", "/api/auth/me").Code(), "no_session");
  // A cashier with a live session would get 403 here; 401 shows that the session check runs before
  // the role check.
  EXPECT_EQ(in.Do("POST", "/api/users", R"({"name":"Yaw","role":"cashier","pin":"1234"})").status, 401);
}

TEST_F(HandlerTest, LogoutAlwaysClearsTheCookie) {
  Browser b = SignedIn(cashier, "3333");
  // Kept aside because the logout answer empties the browser's cookie.
  const std::string token = b.cookie;
  const Reply first = b.Do("POST", "/api/auth/logout");
  EXPECT_EQ(first.status, 204);
  EXPECT_EQ(first.body, "");
  EXPECT_EQ(first.Header("Set-Cookie"), "tavro_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  // The session itself has ended, not just the browser's copy of the token.
  EXPECT_THAT(s.svc.Authenticate(token), testkit::HasCode("no_session"));
  b.cookie = token;  // a browser that kept the old cookie
  EXPECT_EQ(b.Do("POST", "/api/auth/logout").status, 204);
  EXPECT_EQ(b.Do("POST", "/api/auth/logout").status, 204) << "and one without any cookie";
}

TEST_F(HandlerTest, OnlyTheOwnerManagesAccounts) {
  // Two roles against four routes give eight refusals. The body is a valid PIN reset, so without
  // the guard the last route would really change the owner's PIN.
  for (auto [who, pin] : {std::pair{cashier, "3333"}, std::pair{manager, "2222"}}) {
    Browser b = SignedIn(who, pin);
    using Route = std::pair<std::string, std::string>;
    for (const auto& [method, path] : {Route{"GET", "/api/users"}, Route{"POST", "/api/users"},
                                       Route{"POST", "/api/users/" + owner.id + "/deactivate"},
                                       Route{"POST", "/api/users/" + owner.id + "/pin"}}) {
      const Reply r = b.Do(method, path, R"({"pin":"9999"})");
      EXPECT_EQ(r.status, 403) << who.name << " " << path;
      EXPECT_EQ(r.Code(), "forbidden");
      EXPECT_EQ(r.Message(), "You don't have permission to do that.");
    }
  }
  EXPECT_THAT(s.svc.Login(owner.id, "1111", ""), testkit::IsOk()) << "the refused PIN reset never ran";

  Browser o = SignedIn(owner, "1111");
  const Reply list = o.Do("GET", "/api/users");
  ASSERT_EQ(list.status, 200);
  // Still the three accounts from SetUp, so the refused POSTs created none.
  ASSERT_EQ(list.json.size(), 3u);
  EXPECT_EQ(list.json[0]["name"], "Ama");

  const Reply made = o.Do("POST", "/api/users", R"({"name":" Yaw ","role":"cashier","pin":"4444"})");
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.json["name"], "Yaw");
  // The creator is taken from the session; the request body never mentions it.
  EXPECT_EQ(s.Text("SELECT created_by FROM user WHERE id = ?", {made.json["id"].get<std::string>()}),
            owner.id);
  // Names are compared without regard to case, so yaw collides with Yaw.
  EXPECT_EQ(o.Do("POST", "/api/users", R"({"name":"yaw","role":"cashier","pin":"4444"})").Code(),
            "name_taken");
  // The name is taken as well, so this also fixes the order of the checks: the PIN comes before
  // the name.
  EXPECT_EQ(o.Do("POST", "/api/users", R"({"name":"Yaw","role":"cashier"})").Code(), "invalid_pin");

  const Reply pin = o.Do("POST", "/api/users/" + cashier.id + "/pin", R"({"pin":"8888"})");
  EXPECT_EQ(pin.status, 204);
  EXPECT_THAT(s.svc.Login(cashier.id, "8888", ""), testkit::IsOk());
  EXPECT_EQ(o.Do("POST", "/api/users/nobody/pin", R"({"pin":"8888"})").status, 404);

  // Has to follow the PIN check above, which signs in as this cashier.
  EXPECT_EQ(o.Do("POST", "/api/users/" + cashier.id + "/deactivate").status, 204);
  // The manager is still active but does not count: the last active owner cannot be deactivated.
  EXPECT_EQ(o.Do("POST", "/api/users/" + owner.id + "/deactivate").Code(), "last_owner");
}

TEST_F(HandlerTest, RoleGuardLetsOnlyItsRolesThrough) {
  EXPECT_EQ(SignedIn(manager, "2222").Do("GET", "/api/reports/x").status, 299);
  EXPECT_EQ(SignedIn(owner, "1111").Do("GET", "/api/reports/x").status, 299);
  EXPECT_EQ(SignedIn(cashier, "3333").Do("GET", "/api/reports/x").status, 403);

  // Without a signed-in user the guard refuses with 403, never 401.
  httpx::Handler bare =
      RequireRole({Role::Owner})([](httpx::Request&, httpx::Response& w) { w.status = 299; });
  httpx::Request r;
  httpx::Response w;
  bare(r, w);
  EXPECT_EQ(w.status, 403);
  WithUser(r, owner);
  // The same response is used again, so 299 has to overwrite the 403 left by the first call.
  bare(r, w);
  EXPECT_EQ(w.status, 299);

  EXPECT_TRUE(CanSeeCosts(Role::Owner));
  EXPECT_TRUE(CanSeeCosts(Role::Manager));
  EXPECT_FALSE(CanSeeCosts(Role::Cashier));
}

TEST_F(HandlerTest, ApprovalsAnswerTheTokenForTheSignedInRequester) {
  Browser b = SignedIn(cashier, "3333");
  const Reply r = b.Do("POST", "/api/auth/approvals",
                       R"({"approver_id":")" + manager.id +
                           R"(","pin":"2222","purpose":"credit_over_limit","scope":"c1:500"})");
  ASSERT_EQ(r.status, 201) << r.body;
  ASSERT_TRUE(r.json.is_object());
  std::vector<std::string> keys;
  for (auto& [k, v] : r.json.items()) keys.push_back(k);
  // This order is not alphabetical, so the check relies on the parsed JSON keeping the order of
  // the body.
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "expires_at", "approver_name"}));
  EXPECT_EQ(r.json["approver_name"], "Efua");
  // Two minutes after the fixture's clock, which reads 00:00:00.00025 as in the created_at above.
  EXPECT_EQ(r.json["expires_at"], "2026-01-01T00:02:00.00025Z");
  EXPECT_EQ(s.Text("SELECT requested_by FROM approval"), cashier.id);

  // The cashier's own PIN is right, so the refusal is about who may approve and not about a wrong
  // PIN.
  EXPECT_EQ(b.Do("POST", "/api/auth/approvals",
                 R"({"approver_id":")" + cashier.id +
                     R"(","pin":"3333","purpose":"credit_over_limit","scope":"c"})")
                .Code(),
            "approver_not_allowed");
}

TEST(TokenFrom, ReadsTheFirstSessionCookie) {
  struct Case {
    std::vector<std::string> headers;
    std::string want;
  };
  // The first match wins, also across several Cookie headers; the name must match whole, so
  // xtavro_session and tavro_sessionx are passed over; surrounding spaces and quotes are stripped
  // from the value.
  const Case cases[] = {
      {{}, ""},
      {{"tavro_session=abc"}, "abc"},
      {{"a=1; tavro_session=abc; tavro_session=def"}, "abc"},
      {{"a=1", "tavro_session=second"}, "second"},
      {{"xtavro_session=no; tavro_sessionx=no"}, ""},
      {{"tavro_session=\"quoted\""}, "quoted"},
      {{"  tavro_session = spaced ;b=2"}, "spaced"},
  };
  for (const Case& c : cases) {
    httpx::Request r;
    // The headers must allow repeated names: the case with two Cookie headers expects the token
    // from the second.
    for (const std::string& h : c.headers) r.headers.emplace("Cookie", h);
    EXPECT_EQ(TokenFrom(r), c.want) << (c.headers.empty() ? "" : c.headers[0]);
  }
}

}  // namespace
}  // namespace tavro::users
