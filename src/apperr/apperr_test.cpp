#include "apperr/apperr.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavro::apperr {
namespace {

TEST(AppErr, FoundThroughWrappingWithDetailsCopied) {
  const Error fixed = Conflict("over_limit", "Too much.");
  Error with = fixed.WithDetails({{"balance_pesewas", 1}});
  EXPECT_EQ(fixed.details, nullptr);
  tavro::Error wrapped = Wrap(Wrap(with, "inner"), "outer");
  EXPECT_EQ(wrapped.Text(), "outer: inner: over_limit: Too much.");
  auto found = As(wrapped);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->code, "over_limit");
  EXPECT_EQ(StatusOf(found->kind), 409);
  EXPECT_EQ((*found->details)["balance_pesewas"], 1);
  EXPECT_FALSE(As(tavro::Error("plain")));
}

TEST(AppErr, StatusTable) {
  const std::pair<int, int> cases[] = {{0, 500}, {1, 400}, {2, 401}, {3, 403}, {4, 404}, {5, 409},
                                       {6, 429}, {7, 405}, {8, 503}, {9, 507}, {10, 500}};
  for (auto [kind, status] : cases) EXPECT_EQ(StatusOf(kind), status) << kind;
}

}  // namespace
}  // namespace tavro::apperr
