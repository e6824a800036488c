/*
 * Exercises first-run setup both over HTTP and by direct calls to the service. GoogleTest builds a
 * new fixture for each test; its SetUp mounts the routes under /api, and a Browser sends requests
 * through the built handler. The tests then read the setting, user and audit_log tables with SQL,
 * because a reply alone would not show rows left by a refused setup. Setup succeeds once per
 * database, so the order of requests within a test matters.
 */
#include "setup/setup.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "api/middleware.hpp"
#include "api/router.hpp"
#include "testkit/http.hpp"
#include "testkit/result.hpp"
#include "users/fixture_test.hpp"
#include "users/handler.hpp"

namespace tavro::setup {
namespace {

using testkit::Browser;
using testkit::Reply;
using users::testing::CodeOf;
using users::testing::Staff;

// Repeats whole strings, not chars, so that a letter of several bytes can be used: 61 times "ɛ" is
// 61 code points but 122 bytes.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The routes as the server's router mounts them, with one route behind
// RequireNotSetUp as the setup-time restore routes are.
class SetupTest : public ::testing::Test {
 protected:
  // Runs before each test body. The handler is destroyed when this function returns, so the
  // mounted routes may refer to the services in the fixture but not to the handler itself.
  void SetUp() override {
    auto handler = std::make_unique<Handler>(svc, s.svc);  // dropped once mounted
    api::Router root;
    root.Route("/api", [&](api::Router& a) {
      a.Group([&](api::Router& js) {
        js.Use(api::RequireJSON);
        handler->Routes(js, api::LoopbackOnly);
        js.Group([&](api::Router& g) {
          g.Use(api::LoopbackOnly);
          g.Use(svc.RequireNotSetUp());
          // The unusual status 299 shows that a request passed both guards and reached this route.
          g.Post("/setup/restore/confirm", [](httpx::Request&, httpx::Response& w) { w.status = 299; });
        });
        users_handler.PublicRoutes(js);
        // A nested group keeps RequireAuth off the public and setup routes, which must answer
        // before any session exists.
        js.Group([&](api::Router& in) {
          in.Use(s.svc.RequireAuth());
          users_handler.Routes(in);
        });
      });
    });
    h = root.Build();
  }
  // Returns the stored JSON text, so a string comes back with its quotes: an empty phone reads as
  // two quote characters, which differs from a missing row.
  std::optional<std::string> Setting(const std::string& key) {
    return s.Text("SELECT value_json FROM setting WHERE key = ?", {key});
  }

  // The order of declaration matters: svc and users_handler are built from s, so s must be
  // constructed before them and destroyed after them.
  Staff s;
  Service svc{s.pool(), s.svc, s.clock};
  users::Handler users_handler{s.svc};
  httpx::Handler h;
};

// The blanks around the shop name, phone and owner name are deliberate: the tests expect the
// stored values without them.
constexpr const char* kGood =
    R"({"shop_name":"  Mama Esi Provisions ","shop_phone":" 024 000 0000 ","owner_name":" Esi ","owner_pin":"4321"})";

TEST_F(SetupTest, SetsUpOnceAndSignsTheOwnerIn) {
  Browser b(h);
  const Reply before = b.Do("GET", "/api/setup/status");
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ(before.body, "{\"configured\":false,\"shop_name\":\"\"}\n");
  EXPECT_EQ(b.Do("POST", "/api/setup/restore/confirm").status, 299);

  const Reply done = b.Do("POST", "/api/setup", kGood);
  ASSERT_EQ(done.status, 201) << done.body;
  EXPECT_EQ(done.json["name"], "Esi");
  EXPECT_EQ(done.json["role"], "owner");
  // The token is compared with the one the browser kept, which the next request sends back to
  // prove that the session works.
  EXPECT_EQ(done.Header("Set-Cookie"), "tavro_session=" + b.cookie + "; Path=/; HttpOnly; SameSite=Strict");
  const Reply me = b.Do("GET", "/api/auth/me");
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.json["id"], done.json["id"]);

  const std::string id = done.json["id"];
  // The first owner has no creator, so created_by is NULL and the audit entry for the creation
  // names no user; the login that follows is recorded under the owner's own id.
  EXPECT_EQ(s.Text("SELECT created_by FROM user WHERE id = ?", {id}), std::nullopt);
  EXPECT_EQ(s.Count("SELECT count(*) FROM audit_log WHERE action = 'user.create' AND user_id IS NULL"), 1);
  EXPECT_EQ(s.Count("SELECT count(*) FROM audit_log WHERE action = 'auth.login' AND user_id = ?", {id}), 1);
  EXPECT_EQ(Setting("shop_name"), "\"Mama Esi Provisions\"");
  EXPECT_EQ(Setting("shop_phone"), "\"024 000 0000\"");
  EXPECT_EQ(b.Do("GET", "/api/setup/status").body,
            "{\"configured\":true,\"shop_name\":\"Mama Esi Provisions\"}\n");

  // Once set up: 409 whatever the request holds, the closed routes too.
  const Reply again =
      b.Do("POST", "/api/setup", R"({"shop_name":"Other","shop_phone":"","owner_name":"X","owner_pin":"1"})");
  // The PIN "1" is too short, so 409 instead of 400 shows that existing accounts are checked
  // before the PIN.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.Code(), "already_set_up");
  EXPECT_EQ(again.Message(), "This shop is already set up.");
  // A refused setup must not sign anybody in.
  EXPECT_EQ(again.Header("Set-Cookie"), "");
  const Reply closed = b.Do("POST", "/api/setup/restore/confirm");
  EXPECT_EQ(closed.status, 409);
  EXPECT_EQ(closed.Code(), "already_set_up");
  EXPECT_EQ(s.Count("SELECT count(*) FROM user"), 1);
}

TEST_F(SetupTest, OnlyFromTheShopComputer) {
  Browser lan(h);
  lan.remote_addr = "192.168.1.20";
  const Reply r = lan.Do("POST", "/api/setup", kGood);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.Code(), "loopback_only");
  EXPECT_EQ(lan.Do("GET", "/api/setup/status").status, 200) << "the status needs no loopback";
  EXPECT_EQ(s.Count("SELECT count(*) FROM user"), 0);
}

// The cases share one database, so a case that left an account behind would turn the next reply
// into 409.
TEST_F(SetupTest, AFailedSetupLeavesNothingBehind) {
  Browser b(h);
  struct Case {
    std::string body, want;
  };
  // Several bodies hold more than one fault, and the expected code fixes the order of the checks:
  // shop name, then phone, then owner. The 61 letters and the 21 zeros are each one past their
  // limit.
  const Case cases[] = {
      {R"({"shop_name":"Shop","shop_phone":"","owner_name":"Esi","owner_pin":"4321","extra":1})", "bad_json"},
      {R"({"shop_name":"  ","shop_phone":"","owner_name":"","owner_pin":""})", "invalid_shop_name"},
      {R"({"shop_name":")" + Repeat("ɛ", 61) + R"(","shop_phone":"","owner_name":"Esi","owner_pin":"4321"})",
       "invalid_shop_name"},
      {R"({"shop_name":"Shop","shop_phone":")" + std::string(21, '0') +
           R"(","owner_name":"","owner_pin":""})",
       "invalid_shop_phone"},
      {R"({"shop_name":"Shop","shop_phone":"","owner_name":" ","owner_pin":"4321"})", "invalid_name"},
      {R"({"shop_name":"Shop","shop_phone":"","owner_name":"Esi","owner_pin":"43a1"})", "invalid_pin"},
  };
  for (const Case& c : cases) {
    const Reply r = b.Do("POST", "/api/setup", c.body);
    EXPECT_EQ(r.status, 400) << c.want;
    EXPECT_EQ(r.Code(), c.want);
  }
  // The last two cases pass the shop checks and fail on the owner, so an empty setting table shows
  // that the transaction kept nothing.
  EXPECT_EQ(s.Count("SELECT count(*) FROM setting"), 0);
  EXPECT_EQ(s.Count("SELECT count(*) FROM user"), 0);
  EXPECT_EQ(s.Count("SELECT count(*) FROM audit_log"), 0);
}

TEST_F(SetupTest, AcceptsTheLongestNameAndAnEmptyPhone) {
  // Sixty code points take 120 bytes here, so a limit counted in bytes would refuse this name.
  auto owner = svc.Complete({Repeat("ɛ", 60), "   ", "Esi", "4321"});
  ASSERT_THAT(owner, testkit::IsOk());
  EXPECT_EQ(Setting("shop_name"), "\"" + Repeat("ɛ", 60) + "\"");
  EXPECT_EQ(Setting("shop_phone"), "\"\"");
}

TEST_F(SetupTest, ADeactivatedAccountStillCountsAsSetUp) {
  ASSERT_TRUE(svc.Complete({"Shop", "", "Esi", "4321"}));
  const users::User second = s.Add("Ato", "owner");
  ASSERT_TRUE(s.svc.Deactivate(second.id, second.id));
  auto st = svc.Status();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->configured);
  // This input is valid in itself, so the refusal comes from the accounts already there.
  EXPECT_THAT(svc.Complete({"Shop", "", "Yaa", "4321"}), testkit::HasCode("already_set_up"));
}

TEST_F(SetupTest, TwoSimultaneousSetupsMakeOneOwner) {
  std::string a, b;
  {
    // Each thread writes its own string, and the jthreads join at the end of the block, before a
    // and b are read.
    std::jthread t1([&] { a = CodeOf(svc.Complete({"Shop A", "", "Esi", "4321"})); });
    std::jthread t2([&] { b = CodeOf(svc.Complete({"Shop B", "", "Yaa", "1234"})); });
  }
  // Either thread may win, so the two codes are compared as a set.
  EXPECT_EQ((std::set<std::string>{a, b}), (std::set<std::string>{"ok", "already_set_up"}));
  EXPECT_EQ(s.Count("SELECT count(*) FROM user"), 1);
  EXPECT_EQ(s.Count("SELECT count(*) FROM setting WHERE key = 'shop_name'"), 1);
}

}  // namespace
}  // namespace tavro::setup
