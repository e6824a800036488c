/*
 * Turns tables of ready-made string cells into the bytes of a spreadsheet download and fills in
 * the HTTP response. Quoting happens during encoding, for headings and cells alike, but the
 * formula guard does not: whoever builds a row must pass typed text through it first, since the
 * encoder cannot tell a name from a negative number.
 */
#include "reports/csv.hpp"

#include "text/text.hpp"

namespace tavro::reports::csv {
namespace {

// Trimming takes blanks off both ends, so the text still starts with its trimmed form unless
// something went from the front: "a " passes, " a" does not. An all-blank cell trims to nothing,
// which any string starts with, hence the second test.
bool beginsWithSpace(std::string_view s) {
  if (s.empty()) return false;
  const std::string trimmed = text::Trim(s);
  return !s.starts_with(trimmed) || trimmed.empty();
}

bool needsQuotes(std::string_view cell) {
  return cell.find_first_of(",\"\r\n") != std::string_view::npos || beginsWithSpace(cell);
}

void appendCell(std::string& out, std::string_view cell) {
  if (!needsQuotes(cell)) {
    out.append(cell);
    return;
  }
  out.push_back('"');
  for (char c : cell) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void appendRow(std::string& out, const Row& row) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendCell(out, row[i]);
  }
  out.push_back('\n');
}

}  // namespace

std::string Text(std::string_view s) {
  if (!s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos)
    return "'" + std::string(s);
  return std::string(s);
}

std::string Milli(std::int64_t v) {
  // The magnitude in unsigned arithmetic, so the smallest value has one too.
  const std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::string frac = std::to_string(mag % 1000);
  // Pads to three digits: 1005 leaves 5, which must read 1.005 and not 1.5.
  frac.insert(0, 3 - frac.size(), '0');
  return (v < 0 ? "-" : "") + std::to_string(mag / 1000) + "." + frac;
}

std::string Encode(const Table& t) {
  std::string out = "\xEF\xBB\xBF";
  appendRow(out, t.header);
  for (const Row& r : t.rows) appendRow(out, r);
  return out;
}

std::string FileName(std::string_view word, std::string_view from, std::string_view to) {
  return "tavro-" + std::string(word) + "-" + std::string(from) + "-to-" + std::string(to) + ".csv";
}

void Write(httpx::Response& w, std::string_view file_name, const Table& t) {
  w.status = 200;
  w.SetHeader("Content-Type", "text/csv; charset=utf-8");
  w.SetHeader("Content-Disposition", "attachment; filename=\"" + std::string(file_name) + "\"");
  w.body = Encode(t);
}

}  // namespace tavro::reports::csv
