/*
 * Tests the Result matchers and the Http driver. The matchers are checked for what they accept and
 * for the explanation they give on a mismatch. The driver is checked by sending the same requests
 * to Echo in process and through a server on a loopback port, then comparing the two replies. Echo
 * builds its answer from the request, so a difference in how either transport passes on the path,
 * query, body or header shows up in the reply.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "apperr/apperr.hpp"
#include "httpx/server.hpp"
#include "testkit/http.hpp"
#include "testkit/result.hpp"

namespace tavro::testkit {
namespace {

using ::testing::Not;

// What a matcher says of a value: whether it matched and its explanation.
template <class M, class T>
std::pair<bool, std::string> Explain(const M& matcher, const T& value) {
  ::testing::StringMatchResultListener why;
  // The listener collects the explanation as text, so a test can check the wording of a mismatch
  // without failing itself.
  const bool matched = ::testing::ExplainMatchResult(matcher, value, &why);
  return {matched, why.str()};
}

TEST(ResultMatchers, SayWhatTheFailureWas) {
  const Result<int> ok = 3;
  const Result<int> coded = Fail(apperr::NotFound("thing_not_found", "No such thing."));
  const Result<int> plain = Fail("disk broke");
  const Result<void> done = {};

  EXPECT_THAT(ok, IsOk());
  EXPECT_THAT(done, IsOk());
  EXPECT_THAT(coded, Not(IsOk()));
  EXPECT_THAT(Explain(IsOk(), plain).second, ::testing::HasSubstr("disk broke"));

  EXPECT_THAT(coded, HasCode("thing_not_found"));
  EXPECT_THAT(coded, Not(HasCode("other_code")));
  EXPECT_THAT(ok, Not(HasCode("thing_not_found")));
  // A plain failure holds no application error, so HasCode stops before comparing codes and
  // explains with the failure's own text.
  const auto [matched, why] = Explain(HasCode("thing_not_found"), plain);
  EXPECT_FALSE(matched);
  EXPECT_THAT(why, ::testing::HasSubstr("without a code: disk broke"));

  EXPECT_THAT(ok, IsOkAnd(3));
  EXPECT_THAT(ok, IsOkAnd(::testing::Gt(2)));
  EXPECT_THAT(ok, Not(IsOkAnd(4)));
  EXPECT_THAT(coded, Not(IsOkAnd(3)));
}

// A handler that answers with what it was asked, so both transports can be
// compared on the same request.
void Echo(httpx::Request& r, httpx::Response& w) {
  std::string query;
  for (const auto& [k, v] : r.query) query += k + "=" + v + ";";
  w.status = r.method == "POST" ? 201 : 200;
  w.SetHeader("Content-Type", "application/json");
  w.SetHeader("X-Seen", r.Header("X-Asked"));
  // Nothing is escaped here, so the path, query and body must hold no quote, backslash or control
  // character, or the answer is not JSON.
  w.body = R"({"path":")" + r.path + R"(","query":")" + query + R"(","body":")" + r.body + R"("})";
}

TEST(Http, BothTransportsGiveTheSameReply) {
  // Port 0 lets the system pick a free port, which Port() then gives to the client.
  auto server = httpx::Server::Bind("127.0.0.1", 0);
  ASSERT_THAT(server, IsOk());
  Result<void> served;
  // Until the join below, use EXPECT and not ASSERT: an early return would destroy a running
  // thread and end the process.
  std::thread serving([&] { served = (*server)->Serve(Echo); });
  const Http loopback((*server)->Port());
  const Http direct{httpx::Handler(Echo)};

  struct Case {
    std::string method, target, body;
  } cases[] = {
      {"GET", "/api/things?b=2&a=x%20y", ""},
      {"POST", "/api/a%20thing", "sent"},
  };
  for (const Case& c : cases) {
    const Reply over = loopback.Do(c.method, c.target, {{"X-Asked", "yes"}}, c.body);
    const Reply in = direct.Do(c.method, c.target, {{"X-Asked", "yes"}}, c.body);
    EXPECT_EQ(over.status, in.status) << c.target;
    EXPECT_EQ(over.body, in.body) << c.target;
    EXPECT_EQ(over.json, in.json) << c.target;
    EXPECT_EQ(in.Header("X-Seen"), "yes") << c.target;
    EXPECT_EQ(over.Header("X-Seen"), "yes") << c.target;
  }
  EXPECT_EQ(direct.Get("/api/things?b=2&a=x%20y").json["query"], "b=2;a=x y;");

  (*server)->Close();
  // Close comes first so that Serve can return; `served` is written by that thread and may be read
  // only after the join.
  serving.join();
  EXPECT_THAT(served, IsOk());
}

TEST(Http, ErrorAnswersGiveTheirCodeAndMessage) {
  const Http direct{httpx::Handler([](httpx::Request&, httpx::Response& w) {
    w.status = 404;
    w.body = R"({"error":{"code":"thing_not_found","message":"No such thing."}})";
  })};
  const Reply r = direct.Get("/");
  EXPECT_EQ(r.Code(), "thing_not_found");
  EXPECT_EQ(r.Message(), "No such thing.");
  const Reply plain =
      Http{httpx::Handler([](httpx::Request&, httpx::Response& w) { w.body = "ok"; })}.Get("/");
  EXPECT_EQ(plain.Code(), "");
  EXPECT_TRUE(plain.json.is_discarded());
}

}  // namespace
}  // namespace tavro::testkit
