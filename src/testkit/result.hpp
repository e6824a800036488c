// For tests: gmock matchers for a `Result`, so a failed check says what the
// failure was.
//
//   ASSERT_THAT(svc.Create(...), IsOk());
//   EXPECT_THAT(svc.Create(...), HasCode("invalid_name"));
//   EXPECT_THAT(svc.Count(), IsOkAnd(3));
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <utility>

#include "apperr/apperr.hpp"
#include "base/error.hpp"

namespace tavro {

// How gtest prints a result: its value's kind or the failure's text.
template <class T>
void PrintTo(const Result<T>& r, std::ostream* os) {
  if (!r) {
    *os << "failure: " << r.error().Text();
  } else if constexpr (std::is_void_v<T>) {
    *os << "success";
  } else {
    *os << "success: " << ::testing::PrintToString(*r);
  }
}

namespace testkit {

namespace result_detail {

// The code of the application error in `err`, or none for a plain failure.
inline std::optional<std::string> AppCode(const Error& err) {
  const auto app = apperr::As(err);
  if (!app) return std::nullopt;
  return app->code;
}

template <class Inner>
class IsOkAndMatcher {
 public:
  explicit IsOkAndMatcher(Inner inner) : inner_(std::move(inner)) {}

  template <class R>
  operator ::testing::Matcher<const R&>() const {  // NOLINT: converts as gmock expects
    return ::testing::Matcher<const R&>(new Impl<R>(inner_));
  }

 private:
  template <class R>
  class Impl final : public ::testing::MatcherInterface<const R&> {
   public:
    using Value = typename R::value_type;
    explicit Impl(const Inner& inner) : inner_(::testing::SafeMatcherCast<const Value&>(inner)) {}
    bool MatchAndExplain(const R& r, ::testing::MatchResultListener* out) const override {
      if (!r) {
        *out << "which failed: " << r.error().Text();
        return false;
      }
      return inner_.MatchAndExplain(*r, out);
    }
    void DescribeTo(std::ostream* os) const override {
      *os << "succeeds with a value that ";
      inner_.DescribeTo(os);
    }
    void DescribeNegationTo(std::ostream* os) const override {
      *os << "fails, or succeeds with a value that ";
      inner_.DescribeNegationTo(os);
    }

   private:
    ::testing::Matcher<const Value&> inner_;
  };
  Inner inner_;
};

}  // namespace result_detail

// The result succeeded.
MATCHER(IsOk, negation ? "fails" : "succeeds") {
  if (arg) return true;
  *result_listener << "which failed: " << arg.error().Text();
  return false;
}

// The result failed with the application error of this code.
MATCHER_P(HasCode, code, std::string(negation ? "does not fail" : "fails") + " with code " + code) {
  if (arg) {
    *result_listener << "which succeeded";
    return false;
  }
  const auto got = result_detail::AppCode(arg.error());
  if (!got) {
    *result_listener << "which failed without a code: " << arg.error().Text();
    return false;
  }
  *result_listener << "which failed with code " << *got << ": " << arg.error().Text();
  return *got == std::string(code);
}

// The result succeeded with a value that `inner` matches (a matcher or a
// value to compare with).
template <class Inner>
result_detail::IsOkAndMatcher<Inner> IsOkAnd(Inner inner) {
  return result_detail::IsOkAndMatcher<Inner>(std::move(inner));
}

}  // namespace testkit
}  // namespace tavro
