/*
 * Drains a reader over short texts and compares the whole list of records, line numbers included.
 * ReadAll folds a quote error into that list, so one table can hold good and broken texts alike.
 * The second test drives the reader by hand over a large text and checks one long cell and the
 * last line number.
 */
#include "inventory/csv.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavro::inventory::csv {
namespace {

using Rows = std::vector<std::pair<std::int64_t, std::vector<std::string>>>;

// Every record of `text`, or the line of the first quote error (as a row
// with line -line and no cells).
Rows ReadAll(std::string_view text, char delimiter = ',') {
  Reader r(text, delimiter);
  Rows out;
  for (;;) {
    auto next = r.Next();
    if (!next) {
      // Lines count from 1, so a negative number cannot be taken for a record's. Records read
      // before the error stay in front of it.
      out.push_back({-next.error().line, {}});
      return out;
    }
    // Tested after the error, because only a result that holds a value may be opened to see
    // whether that value is a record or the end.
    if (!*next) return out;
    out.push_back({(*next)->line, (*next)->cells});
  }
}

TEST(CSVReader, Records) {
  struct Case {
    const char* name;
    std::string text;
    char delimiter;
    Rows want;
  };
  const Case cases[] = {
      {"plain lines", "a,b\nc,d", ',', {{1, {"a", "b"}}, {2, {"c", "d"}}}},
      {"CRLF line ends", "a,b\r\nc\r\n", ',', {{1, {"a", "b"}}, {2, {"c"}}}},
      {"a carriage return before the end of the text", "a,b\r", ',', {{1, {"a", "b"}}}},
      {"a carriage return inside a line is data", "a\rb,c", ',', {{1, {"a\rb", "c"}}}},
      {"empty lines are skipped but counted", "a\n\n\r\nb\n\n", ',', {{1, {"a"}}, {4, {"b"}}}},
      {"a line of blanks is a record", "a\n   \nb", ',', {{1, {"a"}}, {2, {""}}, {3, {"b"}}}},
      {"a quoted cell over lines keeps the first line's number",
       "h\n\"x\r\ny\n\nz\",w\nlast",
       ',',
       {{1, {"h"}}, {2, {"x\ny\n\nz", "w"}}, {6, {"last"}}}},
      {"doubled quotes and the delimiter inside quotes",
       "\"a\"\"b\",\"1,250.00\"",
       ',',
       {{1, {"a\"b", "1,250.00"}}}},
      {"white space before a cell is skipped, quoted or not",
       "  \"a,b\",\t c, \xC2\xA0\"d\"",
       ',',
       {{1, {"a,b", "c", "d"}}}},
      {"white space after an unquoted cell stays", "a  ,b", ',', {{1, {"a  ", "b"}}}},
      {"a trailing delimiter gives an empty cell", "a,\n\"b\",", ',', {{1, {"a", ""}}, {2, {"b", ""}}}},
      {"an empty quoted cell", "\"\",x", ',', {{1, {"", "x"}}}},
      {"semicolons", "a;b,c;\"d;e\"", ';', {{1, {"a", "b,c", "d;e"}}}},
      {"NUL and ill-formed bytes are kept",
       std::string("a\0b,\xFF\xC2", 6),
       ',',
       {{1, {std::string("a\0b", 3), "\xFF\xC2"}}}},
      {"nothing at all", "", ',', {}},
      {"only line ends", "\n\r\n\n", ',', {}},
      {"a quote inside an unquoted cell", "ok\nab\"c,d", ',', {{1, {"ok"}}, {-2, {}}}},
      {"text after a closing quote", "\"ab\"c,d", ',', {{-1, {}}}},
      {"a blank after a closing quote", "\"ab\" ,d", ',', {{-1, {}}}},
      {"a lone quote", "\"", ',', {{-1, {}}}},
      {"a quoted cell never closed, reported where it starts", "h\n\"a\nb\nc", ',', {{1, {"h"}}, {-2, {}}}},
      {"a quoted cell closed on the last line", "\"a\nb\"", ',', {{1, {"a\nb"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAll(c.text, c.delimiter), c.want) << c.name;
}

TEST(CSVReader, ALongCellAndManyLinesReadInOnePass) {
  std::string big(1 << 20, 'x');
  // The comma sits inside the quotes, so the mebibyte must come back as one cell, not two.
  big[500] = ',';
  std::string text = "\"" + big + "\"\n";
  for (int i = 0; i < 100000; ++i) text += "a,b\n";
  Reader r(text, ',');
  auto first = r.Next();
  ASSERT_TRUE(first && *first);
  ASSERT_EQ((*first)->cells.size(), 1u);
  EXPECT_EQ((*first)->cells[0], big);
  std::int64_t last = 0;
  for (;;) {
    auto next = r.Next();
    ASSERT_TRUE(next);
    if (!*next) break;
    last = (*next)->line;
  }
  EXPECT_EQ(last, 100001);
}

}  // namespace
}  // namespace tavro::inventory::csv
