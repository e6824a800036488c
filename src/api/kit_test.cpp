#include "api/kit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "api/middleware.hpp"
#include "apperr/apperr.hpp"
#include "testkit/http.hpp"

namespace tavro::api {
namespace {

using testkit::Send;

TAVRO_FIXED_ERROR(ErrNoThing, apperr::NotFound, "thing_not_found", "That thing doesn't exist.")

struct Things {
  bool fail = false;
  Result<int> Count() const {
    if (fail) return Fail(ErrNoThing());
    return 3;
  }
};

Result<Reply> CountThings(const Things& t, httpx::Request&) {
  const int n = TRY(t.Count());
  Reply w;
  httpx::WriteJSON(w, 200, {{"count", n}});
  w.SetHeader("X-Frame-Options", "SAMEORIGIN");
  w.headers.emplace("Set-Cookie", "a=1");
  w.headers.emplace("Set-Cookie", "b=2");
  return w;
}

// The reply goes over what middleware put on the answer: its own headers
// replace theirs by name (all values of a repeated one kept, in order), the
// others stay; a failure is answered as an error, with middleware's headers
// and none of the handler's.
TEST(Kit, SendsTheReplyOrTheError) {
  Things things;
  const Things* svc = &things;
  const httpx::Handler h = SecurityHeaders(Bind(svc, CountThings));

  const testkit::Reply ok = Send(h, testkit::Request{});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"count\":3}\n");
  EXPECT_EQ(ok.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(ok.headers.count("X-Frame-Options"), 1u);
  EXPECT_EQ(ok.Header("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(ok.Header("Content-Security-Policy"), "frame-ancestors 'none'");
  auto [from, to] = ok.headers.equal_range("Set-Cookie");
  ASSERT_EQ(std::distance(from, to), 2);
  EXPECT_EQ(from->second, "a=1");
  EXPECT_EQ(std::next(from)->second, "b=2");

  things.fail = true;
  const testkit::Reply failed = Send(h, testkit::Request{});
  EXPECT_EQ(failed.status, 404);
  EXPECT_EQ(failed.Code(), "thing_not_found");
  EXPECT_EQ(failed.Header("X-Frame-Options"), "DENY");
  EXPECT_EQ(failed.headers.count("Set-Cookie"), 0u);
}

// A route from a lambda answers the same way, also for a failure that is no
// application error (500 `internal`).
TEST(Kit, HandleAnswersAnUnknownFailureAsInternal) {
  const httpx::Handler h = Handle([](httpx::Request&) -> Result<Reply> { return Fail("disk on fire"); });
  const testkit::Reply w = Send(h, testkit::Request{});
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.Code(), "internal");
}

}  // namespace
}  // namespace tavro::api
