#include "text/text.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

namespace tavro::text {
namespace {

TEST(IsSpace, MatchesTheWhiteSpaceProperty) {
  // White_Space is the separators (Zs, Zl, Zp) and six control characters.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    const bool want = cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL ||
                      cat == UTF8PROC_CATEGORY_ZP || (c >= 0x09 && c <= 0x0D) || c == 0x85;
    ASSERT_EQ(IsSpace(c), want) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_FALSE(IsSpace(0x200B));  // zero-width space
  EXPECT_FALSE(IsSpace(0xFEFF));
  EXPECT_FALSE(IsSpace(0x180E));  // no longer white space since Unicode 6.3
  EXPECT_FALSE(IsSpace(0x1C));    // the information separators are not
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtTheEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u00A0caf\u00E9\u3000", "caf\u00E9"},
      {"\u2028\u2029\u0085\u1680\u2000\u200A\u202F\u205Fx\u2003", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is kept
      {"\uFEFFx", "\uFEFFx"},
      {"a\u00A0\u00A0b", "a\u00A0\u00A0b"},
      {" \xFF ", "\uFFFD"},  // ill-formed bytes are text, made well-formed
      {"\xC2", "\uFFFD"},    // a cut-short no-break space is not white space
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Trim(in), want) << in;
}

TEST(CollapseSpace, EveryRunBecomesOneBlank) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"   ", ""},
      {"Coca\t\tCola", "Coca Cola"},
      {"  Fan  Milk\n500ml ", "Fan Milk 500ml"},
      {"a\u00A0\u3000b\u2028c", "a b c"},
      {"\r\nx\r\n", "x"},
      {"a\u200Bb", "a\u200Bb"},
      {"a \xE2\x82 b", "a \uFFFD\uFFFD b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CollapseSpace(in), want) << in;
}

TEST(Length, CountsCodePoints) {
  std::string accented;
  for (int i = 0; i < 80; ++i) accented += "\u00E9";
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {accented, 80},
      {"e\u0301", 2},           // a combining accent is a code point of its own
      {"\u20B5\U0001F600", 2},  // three and four bytes
      {"\xFF\xFE", 2},          // each ill-formed byte counts as one U+FFFD
      {"\xF0\x9F\x98", 3},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Length(in), want) << in;
  EXPECT_EQ(Length(ToValidUTF8("a\xF0\x9F\x98z")), Length("a\xF0\x9F\x98z"));
}

TEST(HasControl, MatchesTheControlCategory) {
  // Cc is exactly C0, DEL and C1; every other code point, format characters
  // such as the zero-width space included, is allowed.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    const std::string s =
        "a" + std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n)) + "z";
    ASSERT_EQ(HasControl(s), utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_CC)
        << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_TRUE(HasControl(std::string("a\0b", 3)));
  for (const char* ok : {"", "\xC2", "\xC2\xA0", "\xE2\x80\x8B", "\xFF\x85"})
    EXPECT_FALSE(HasControl(ok)) << ok;
}

TEST(Truncate, CutsAtCodePointBoundaries) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string want;
  };
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 0, ""},
      {"\u00E9\u00E9\u00E9", 2, "\u00E9\u00E9"},
      {"ab\U0001F600cd", 3, "ab\U0001F600"},
      {"ab\U0001F600cd", 2, "ab"},
      {"a\xFF\xFFz", 2, "a\uFFFD"},
      {"a\xF0\x9F\x98", 3, "a\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    const std::string got = Truncate(c.in, c.n);
    EXPECT_EQ(got, c.want) << c.in << " " << c.n;
    EXPECT_TRUE(ValidUTF8(got));
  }
  std::string agent;
  for (int i = 0; i < 200; ++i) agent += "\u00E9";
  EXPECT_EQ(Length(Truncate(agent, 120)), 120u);
  EXPECT_EQ(Truncate(agent, 120).size(), 240u);
}

TEST(Lower, FullLowerCaseByCodePoint) {
  const std::pair<std::string, std::string> cases[] = {
      {"Coca-Cola 500ML", "coca-cola 500ml"},
      {"\u00C9CLAIR \u00C0 LA CR\u00C8ME", "\u00E9clair \u00E0 la cr\u00E8me"},
      {"\u00C5NGSTR\u00D6M", "\u00E5ngstr\u00F6m"},
      {"\u0394\u039F\u039C\u0397", "\u03B4\u03BF\u03BC\u03B7"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"},  // no final-sigma context rule
      {"\u041C\u041E\u041B\u041E\u041A\u041E", "\u043C\u043E\u043B\u043E\u043A\u043E"},
      {"\u0130stanbul", "i\u0307stanbul"},   // full mapping: the dot stays
      {"STRASSE \u00DF", "strasse \u00DF"},  // lower case, not case folding
      {"\u01C5", "\u01C6"},                  // title-case digraph
      {"\u2160", "\u2170"},                  // Roman numeral one
      {"\U00010400", "\U00010428"},          // Deseret, beyond the BMP
      {"\u00E9\u4E2D1", "\u00E9\u4E2D1"},
      {"A\xFF", "a\uFFFD"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Lower(in), want) << in;
  EXPECT_NE(Lower("\u0130"), Lower("I"));
}

}  // namespace
}  // namespace tavro::text
