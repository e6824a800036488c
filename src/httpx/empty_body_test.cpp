/*
 * Runs ReadEmptyBody over bodies paired with whether they must pass, and checks that a refusal
 * carries the app error `bad_json`.
 */
#include "httpx/empty_body.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "apperr/apperr.hpp"

namespace tavro::httpx {
namespace {

TEST(ReadEmptyBody, NothingNullOrAnEmptyObjectPassEverythingElseIsBadJSON) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {" \r\n\t", true},
      {"null", true},
      {" {} ", true},
      {"{ }\n", true},
      {R"({"name":"x"})", false},
      {R"({"a":null})", false},
      {"[]", false},
      {"0", false},
      {"false", false},
      {R"("")", false},
      {"{", false},
      {"nul", false},
      {std::string(1 << 20, ' ') + " ", false},  // past 1 MiB, even of blanks
  };
  for (const auto& [body, ok] : cases) {
    Request r;
    r.body = body;
    auto got = ReadEmptyBody(r);
    // The message shows at most 20 characters, because one case is a body of 1048577 blanks.
    EXPECT_EQ(got.has_value(), ok) << body.substr(0, 20);
    if (!got) {
      // Ends the test before a null would be dereferenced below.
      ASSERT_NE(got.error().App(), nullptr);
      EXPECT_EQ(got.error().App()->code, "bad_json");
    }
  }
}

}  // namespace
}  // namespace tavro::httpx
