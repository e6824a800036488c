/*
 * Tests the repair and checking of UTF-8, and the escaping done by Quote.
 */
#include <gtest/gtest.h>

#include "text/text.hpp"

namespace tavro::text {
namespace {

TEST(UTF8, ReplacesEachIllFormedByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(ToValidUTF8(in), want) << in;
    // Repair changes a string exactly when it was ill-formed, so the same table gives the expected
    // answer for ValidUTF8.
    EXPECT_EQ(ValidUTF8(in), in == want) << in;
  }
}

}  // namespace
}  // namespace tavro::text

namespace tavro::text {
namespace {

TEST(Quote, EscapesWhatAnErrorTextCannotShow) {
  EXPECT_EQ(Quote("Small"), "\"Small\"");
  EXPECT_EQ(Quote("a\"b\\c\n\t\x1b"), "\"a\\\"b\\\\c\\n\\t\\x1b\"");
  // Well-formed text beyond ASCII must pass through unescaped: the bytes C3 A9 come out as they
  // went in.
  EXPECT_EQ(Quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

}  // namespace
}  // namespace tavro::text
