// The screen's discount and discount-limit cases (src/money/testdata/
// cases.json, read by web/src/money too) run through the server's pricing,
// so the till and the server cannot come to disagree on a discount.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "apperr/apperr.hpp"
#include "money/money.hpp"
#include "sales/pricing.hpp"

namespace tavro::sales {
namespace {

nlohmann::json Cases() {
  std::ifstream in(TAVRO_MONEY_CASES);
  EXPECT_TRUE(in) << TAVRO_MONEY_CASES;
  std::stringstream s;
  s << in.rdbuf();
  return nlohmann::json::parse(s.str());
}

std::int64_t Int(const nlohmann::json& v) { return std::stoll(v.get<std::string>()); }

template <typename T>
std::string MessageOf(const Result<T>& r) {
  if (r) return "";
  auto app = apperr::As(r.error());
  return app ? app->message : "not an application error: " + r.error().Text();
}

// The pesewas a discount text stands for against its base, as the screen
// reads it: an amount through the shared money parser, a percentage as
// basis points of the base rounded down. Nothing for a text the screen
// alone refuses (its percentage messages).
std::optional<std::int64_t> Value(std::string text, std::int64_t base, std::string* message) {
  if (text.empty()) return 0;
  const bool percent = text.back() == '%';
  if (percent) text.pop_back();
  auto parsed = money::Parse(text);
  if (!parsed) {
    *message = MessageOf(parsed);
    return std::nullopt;
  }
  if (!percent) return *parsed;
  return base * *parsed / 10'000;
}

// One line whose gross is the base, the discount taken on the line or on
// the sale.
Result<Totals> Priced(std::int64_t base, std::int64_t discount, bool on_line) {
  const PriceLine line{1000, base, on_line ? discount : 0};
  return ComputeTotals(std::span(&line, 1), on_line ? 0 : discount);
}

TEST(SharedCases, DiscountsPriceAsOnTheScreen) {
  const nlohmann::json all = Cases();
  ASSERT_FALSE(all["screen_discounts"].empty());
  const std::string percent_message = "Enter a percentage like 10%.";
  for (const auto& c : all["screen_discounts"]) {
    const std::string text = c["text"];
    const std::int64_t base = Int(c["base"]);
    const bool on_line = c.value("word", "line") == "line";
    SCOPED_TRACE("\"" + text + "\" of " + std::to_string(base));
    std::string parse_message;
    const auto value = Value(text, base, &parse_message);
    if (c.contains("pesewas")) {
      ASSERT_TRUE(value) << parse_message;
      EXPECT_EQ(*value, Int(c["pesewas"]));
      for (bool line : {true, false}) {
        auto t = Priced(base, *value, line);
        ASSERT_TRUE(t) << MessageOf(t);
        EXPECT_EQ(t->total_pesewas, base - *value);
        EXPECT_EQ(t->line_discount_pesewas + t->cart_discount_pesewas, *value);
      }
      continue;
    }
    const std::string want = c["message"];
    if (!value) {
      // A text the parsers refuse: the server's words, but for the
      // percentage grammar, which only the screen has.
      if (want != percent_message) {
        EXPECT_EQ(parse_message, want);
      }
      continue;
    }
    EXPECT_EQ(MessageOf(Priced(base, *value, on_line)), want);
  }
}

TEST(SharedCases, DiscountCapsAsOnTheScreen) {
  const nlohmann::json all = Cases();
  ASSERT_FALSE(all["screen_discount_caps"].empty());
  for (const auto& c : all["screen_discount_caps"]) {
    SCOPED_TRACE(c.dump());
    Totals t;
    t.subtotal_pesewas = Int(c["subtotal"]);
    t.line_discount_pesewas = Int(c["line"]);
    t.cart_discount_pesewas = Int(c["cart"]);
    std::optional<std::int64_t> cap;
    if (!c["cap"].is_null()) cap = c["cap"].get<std::int64_t>();
    auto checked = CheckDiscountCap(cap, t);
    if (c["message"].is_null()) {
      EXPECT_TRUE(checked) << MessageOf(checked);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(apperr::As(checked.error())->code, "discount_over_cap");
      EXPECT_EQ(MessageOf(checked), c["message"].get<std::string>());
    }
  }
}

}  // namespace
}  // namespace tavro::sales
