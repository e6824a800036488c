// CSV downloads of the reports, made for spreadsheets:
//
// - UTF-8 with a byte-order mark (EF BB BF), so a spreadsheet reads the
//   cedi sign and accented names right;
// - cells separated by commas, each record ended by a single line feed; a
//   cell is put in double quotes (inner quotes doubled) when it holds a
//   comma, a double quote, a carriage return or a line feed, or begins with
//   white space;
// - text typed by people goes through Text first, so a name such as
//   =SUM(A1) is shown as text and never run as a formula;
// - money as plain cedis (money::Decimal: 1234.56, -12.50), quantities as
//   Milli (1.500).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "httpx/http.hpp"

namespace tavro::reports::csv {

using Row = std::vector<std::string>;

struct Table {
  Row header;
  std::vector<Row> rows;
};

// The formula guard of a text cell: a single quote in front when the text
// begins with "=", "+", "-", "@", a tab or a carriage return.
std::string Text(std::string_view s);

// Thousandths as a decimal with exactly three places: 1500 is 1.500, -1 is
// -0.001.
std::string Milli(std::int64_t v);

// The bytes of a download: the byte-order mark, then the header and every
// row.
std::string Encode(const Table& t);

// "tavro-<word>-<from>-to-<to>.csv".
std::string FileName(std::string_view word, std::string_view from, std::string_view to);

// Answers the table as a download named `file_name`: 200, Content-Type
// "text/csv; charset=utf-8" and Content-Disposition attachment.
void Write(httpx::Response& w, std::string_view file_name, const Table& t);

}  // namespace tavro::reports::csv
