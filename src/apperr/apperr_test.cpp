/*
 * Checks that an application error keeps its code, kind and details under layers of wrapping, and
 * that each kind has its status.
 */
#include "apperr/apperr.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavro::apperr {
namespace {

TEST(AppErr, FoundThroughWrappingWithDetailsCopied) {
  const Error fixed = Conflict("over_limit", "Too much.");
  // The nested braces make a JSON object with one key, not an array.
  Error with = fixed.WithDetails({{"balance_pesewas", 1}});
  EXPECT_EQ(fixed.details, nullptr);
  tavro::Error wrapped = Wrap(Wrap(with, "inner"), "outer");
  // Each Wrap puts its text in front, so the outermost comes first.
  EXPECT_EQ(wrapped.Text(), "outer: inner: over_limit: Too much.");
  auto found = As(wrapped);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->code, "over_limit");
  EXPECT_EQ(StatusOf(found->kind), 409);
  EXPECT_EQ((*found->details)["balance_pesewas"], 1);
  EXPECT_FALSE(As(tavro::Error("plain")));
}

TEST(AppErr, StatusTable) {
  // Kind{} is 0 and 10 is one past StorageFull, so a number on either side of the table must give
  // 500.
  const std::pair<Kind, int> cases[] = {{Kind{}, 500},
                                        {Kind::Invalid, 400},
                                        {Kind::Unauthorized, 401},
                                        {Kind::Forbidden, 403},
                                        {Kind::NotFound, 404},
                                        {Kind::Conflict, 409},
                                        {Kind::TooManyAttempts, 429},
                                        {Kind::MethodNotAllowed, 405},
                                        {Kind::Unavailable, 503},
                                        {Kind::StorageFull, 507},
                                        {static_cast<Kind>(10), 500}};
  for (auto [kind, status] : cases) EXPECT_EQ(StatusOf(kind), status) << static_cast<int>(kind);
}

}  // namespace
}  // namespace tavro::apperr
