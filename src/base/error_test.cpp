/*
 * Checks that TRY and TRY_WRAP pass failures on with the right text, and that identity is found
 * through nested and joined causes.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace tavro {
namespace {

constexpr Sentinel kErrGone{"gone"};
constexpr Sentinel kErrOther{"other"};

Result<int> Half(int n) {
  if (n % 2) return Fail("odd number");
  return n / 2;
}

// Only the first step adds context: 3 fails there, while 6 halves to 3 and fails in the second
// step with the bare text.
Result<int> Quarter(int n) {
  int h = TRY_WRAP(Half(n), "first half");
  return TRY(Half(h));
}

Result<void> Gone() { return Fail(kErrGone); }

TEST(Error, WrapPrefixesContextAndTryPropagates) {
  EXPECT_EQ(Quarter(8).value(), 2);
  EXPECT_EQ(Quarter(3).error().Text(), "first half: odd number");
  EXPECT_EQ(Quarter(6).error().Text(), "odd number");
}

TEST(Error, IdentitySurvivesAnyDepthOfWrapping) {
  Error e = Wrap(Wrap(Gone().error(), "inner"), "outer");
  EXPECT_EQ(e.Text(), "outer: inner: gone");
  EXPECT_TRUE(e.Is(kErrGone));
  EXPECT_FALSE(e.Is(kErrOther));
  // The same text without the identity is not the failure.
  EXPECT_FALSE(Error("gone").Is(kErrGone));
  // The sentinel sits inside a wrapped second cause, so Is must search past the first.
  Error joined = Error::WithCauses("many", {Error("x"), Wrap(kErrOther, "y")});
  EXPECT_TRUE(joined.Is(kErrOther));
}

}  // namespace
}  // namespace tavro
