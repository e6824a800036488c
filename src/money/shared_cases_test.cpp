// The money and quantity cases that the web screen's tests read too
// (testdata/cases.json), so a rule changed on one side fails the other's.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "apperr/apperr.hpp"
#include "money/money.hpp"
#include "qty/qty.hpp"

namespace tavro::money {
namespace {

// The path is a macro set by the build. EXPECT is used because ASSERT cannot return from a
// function that has a result; with a missing file, parsing the empty text then throws and the test
// fails.
nlohmann::json Cases() {
  std::ifstream in(TAVRO_MONEY_CASES);
  EXPECT_TRUE(in) << TAVRO_MONEY_CASES;
  std::stringstream s;
  s << in.rdbuf();
  return nlohmann::json::parse(s.str());
}

// The file holds integers as strings, since a reader that keeps numbers as doubles is exact only
// up to 2^53. A JSON number here would throw.
std::int64_t Int(const nlohmann::json& v) { return std::stoll(v.get<std::string>()); }

// "value" or "code: message" of a parse.
std::string Outcome(const Result<std::int64_t>& r) {
  // Unlike the money table test, the error text leaves out the kind, to match what Want builds.
  if (r) return std::to_string(*r);
  auto app = apperr::As(r.error());
  return app ? app->code + ": " + app->message : "not an application error: " + r.error().Text();
}

std::string Want(const nlohmann::json& c, const char* value_key, const nlohmann::json& messages) {
  if (c.contains("error")) {
    // The case names just the code and the wording is looked up in `messages`, so each code used
    // must have an entry there.
    const std::string code = c["error"];
    return code + ": " + messages[code].get<std::string>();
  }
  return c[value_key].get<std::string>();
}

TEST(SharedCases, Money) {
  const nlohmann::json all = Cases();
  // Without this, an empty list would pass with no case run.
  ASSERT_FALSE(all["money_parse"].empty());
  for (const auto& c : all["money_parse"]) {
    const std::string text = c["text"];
    EXPECT_EQ(Outcome(Parse(text)), Want(c, "pesewas", all["messages"]["money"])) << text;
  }
  for (const auto& c : all["money_format"]) {
    const std::int64_t p = Int(c["pesewas"]);
    EXPECT_EQ(Format(p), c["text"].get<std::string>()) << p;
    // "plain" is optional and is compared with Decimal, so it has no commas.
    if (c.contains("plain")) {
      EXPECT_EQ(Decimal(p), c["plain"].get<std::string>()) << p;
    }
  }
  for (const auto& c : all["mul_div_round"]) {
    const auto got = MulDivRound(Int(c["a"]), Int(c["b"]), Int(c["c"]));
    const std::string name =
        c["a"].get<std::string>() + " * " + c["b"].get<std::string>() + " / " + c["c"].get<std::string>();
    // MulDivRound gives no reason for a failure, so the presence of "error" is all that can be
    // checked.
    if (c.contains("error")) {
      EXPECT_FALSE(got) << name;
    } else {
      // ASSERT, because the next line dereferences the result.
      ASSERT_TRUE(got) << name;
      EXPECT_EQ(*got, Int(c["result"])) << name;
    }
  }
}

TEST(SharedCases, Quantity) {
  const nlohmann::json all = Cases();
  ASSERT_FALSE(all["quantity_parse"].empty());
  for (const auto& c : all["quantity_parse"]) {
    const std::string text = c["text"];
    // Same scheme as for money, with the quantity messages and values in thousandths.
    EXPECT_EQ(Outcome(qty::ParseMilli(text)), Want(c, "milli", all["messages"]["quantity"])) << text;
  }
  for (const auto& c : all["quantity_format"]) {
    EXPECT_EQ(qty::FormatNumber(Int(c["milli"])), c["text"].get<std::string>());
  }
}

}  // namespace
}  // namespace tavro::money
