// For tests: what a failed result says, in one line each.
//
//   EXPECT_EQ(CodeOf(svc.Create(...)), "invalid_name");
#pragma once

#include <string>

#include "apperr/apperr.hpp"
#include "base/error.hpp"

namespace tavro::apperr::testing {

// The code of the application error in `r`, "plain: <text>" for any other
// failure, or "ok".
template <class T>
std::string CodeOf(const Result<T>& r) {
  if (r) return "ok";
  const auto app = As(r.error());
  return app ? app->code : "plain: " + r.error().Text();
}

// The message of the application error in `r`, the text of any other
// failure, or "" on success.
template <class T>
std::string MessageOf(const Result<T>& r) {
  if (r) return "";
  const auto app = As(r.error());
  return app ? app->message : r.error().Text();
}

}  // namespace tavro::apperr::testing
