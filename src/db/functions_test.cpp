#include "db/functions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/testing.hpp"

namespace tavro::db {
namespace {

class MayContain : public ::testing::Test {
 protected:
  // may_contain(text, pattern) and text LIKE pattern ESCAPE '\', as the
  // engine answers them.
  std::pair<std::int64_t, std::int64_t> Ask(const std::optional<std::string>& text,
                                            const std::string& pattern) {
    auto row = t_.pool().Read([&](Conn& c) {
      const Arg t = text ? Arg(std::string_view(*text)) : Arg(nullptr);
      return c.QueryRow("SELECT coalesce(may_contain(?1, ?2), -1), coalesce(?1 LIKE ?2 ESCAPE '\\', 0)",
                        {t, pattern});
    });
    if (!row || !*row) {
      ADD_FAILURE() << (row ? "no row" : row.error().Text());
      return {-2, -2};
    }
    return {(**row).Int(0), (**row).Int(1)};
  }
  TempDB t_{false};
};

TEST_F(MayContain, NeverRefusesWhatTheLikeMatchesAndRefusesWhatLacksTheText) {
  const std::vector<std::optional<std::string>> texts = {
      "Product 016666",
      "PRODUCT 016666",
      "product 0166",
      "",
      std::nullopt,
      "Caf\u00E9 au lait",
      "CAF\u00C9",
      "100% pure",
      "a_b",
      "aXb",
      "a\\b",
      "\xC1\x81",        // an overlong A, which the LIKE reads as U+FFFD
      "x\xEF\xBF\xBDy",  // U+FFFD itself
      "\x80"
      "abc",                     // a lone continuation byte
      std::string("ab\0cd", 5),  // a NUL inside
  };
  const std::vector<std::string> patterns = {
      "%product 0166%", "%PRODUCT%",      "%\u00E9%", "%\u00C9%", "%100\\%%", "%a\\_b%",
      "%a\\\\b%",       "%\xEF\xBF\xBD%", "%A%",      "%a%",      "%cd%",     "%%",
      "%a%b%",          "%a_b%",          "abc",      "%x\\%",    "%abc"};
  int refused = 0;
  for (const auto& text : texts) {
    for (const std::string& pattern : patterns) {
      const auto [may, like] = Ask(text, pattern);
      const std::string what = (text ? "'" + *text + "'" : std::string("NULL")) + " / " + pattern;
      EXPECT_TRUE(may == 0 || may == 1) << what << ": " << may;
      if (like == 1) {
        EXPECT_EQ(may, 1) << what << ": the LIKE matches";
      }
      if (may == 0) ++refused;
    }
  }
  EXPECT_GT(refused, 0);

  // What it is for: texts without the search are refused, letters compared
  // without case, escaped wildcards taken literally.
  struct Case {
    const char* text;
    const char* pattern;
    std::int64_t may;
  };
  const Case cases[] = {
      {"Product 016666", "%product 0166%", 1},
      {"Caf\u00E9 au lait", "%product 0166%", 0},
      {"PRODUCT 016666", "%t 01%", 1},
      {"SKU-49998", "%product 0166%", 0},
      {"a_b", "%a\\_b%", 1},
      {"aXb", "%a\\_b%", 0},
      {"100% pure", "%100\\%%", 1},
      {"100 pure", "%100\\%%", 0},
      {"a\\b", "%a\\\\b%", 1},
      {"ab", "%a\\\\b%", 0},
      // Not a plain literal, or not ASCII: left to the LIKE.
      {"aXb", "%a_b%", 1},
      {"zzz", "%\u00E9%", 1},
      {"zzz", "abc", 1},
      {"zzz", "%x\\%", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Ask(std::string(c.text), c.pattern).first, c.may) << c.text << " / " << c.pattern;
}

// sum() over VALUES rows, answered as "type:value" so that an integer and a
// real of the same size are told apart.
std::string SumOf(TempDB& t, const std::string& sql) {
  auto row =
      t.pool().Read([&](Conn& c) { return c.QueryRow("SELECT typeof(s) || ':' || s FROM (" + sql + ")"); });
  if (!row || !*row) return row ? "no row" : row.error().Text();
  return (**row).IsNull(0) ? "null" : (**row).Text(0);
}

TEST(Sum, AsTheEnginesOwnButPastTheRangeAReal) {
  TempDB t(false);
  const struct {
    std::string sql, want;
  } cases[] = {
      {"SELECT sum(x) AS s FROM (SELECT 1 AS x UNION ALL SELECT 2 UNION ALL SELECT NULL)", "integer:3"},
      {"SELECT sum(x) AS s FROM (SELECT NULL AS x)", "null"},
      {"SELECT sum(x) AS s FROM (SELECT 1 AS x WHERE 0)", "null"},
      {"SELECT sum(x) AS s FROM (SELECT 1 AS x UNION ALL SELECT 0.5)", "real:1.5"},
      {"SELECT sum(x) AS s FROM (SELECT '7' AS x UNION ALL SELECT 1)", "integer:8"},
      // The engine itself fails these with "integer overflow".
      {"SELECT sum(x) AS s FROM (SELECT 9223372036854775807 AS x UNION ALL SELECT 1)",
       "real:9.22337203685478e+18"},
      {"SELECT sum(x) AS s FROM (SELECT -9223372036854775808 AS x UNION ALL SELECT -1)",
       "real:-9.22337203685478e+18"},
      // Past the range on the way and back: still exact.
      {"SELECT sum(x) AS s FROM (SELECT 9223372036854775807 AS x UNION ALL SELECT 5 UNION ALL SELECT -10)",
       "integer:9223372036854775802"},
      // As a window: the frame's values leave it again (the inverse step).
      {"SELECT group_concat(s, ',') AS s FROM (SELECT sum(x) OVER (ORDER BY x ROWS 1 PRECEDING) AS s "
       "FROM (SELECT 1 AS x UNION ALL SELECT 2 UNION ALL SELECT 4 UNION ALL SELECT 8))",
       "text:1,3,6,12"},
  };
  for (const auto& c : cases) EXPECT_EQ(SumOf(t, c.sql), c.want) << c.sql;
}

}  // namespace
}  // namespace tavro::db
