/*
 * Splits delimited text into records. Next pulls lines through ReadLine, which moves the shared
 * position and line count, and cuts them into cells; a quoted cell may pull further lines into the
 * same record. White space before a cell is dropped, and a misplaced or unclosed quote ends the
 * call with the record's first line number.
 */
#include "inventory/csv.hpp"

#include "text/text.hpp"

namespace tavro::inventory::csv {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bytes of white space at the start of `s`. Every white-space code point
// takes at most three bytes, so only those forms are decoded; anything else
// (ill-formed bytes included) ends the run.
std::size_t LeadingSpace(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    std::size_t n = 0;
    if (b0 < 0x80) {
      cp = b0;
      // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so the range begins at 0xC2.
      // Bytes C2 A0 give 2 << 6 | 0x20 = 0xA0, the no-break space.
      n = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < s.size() && IsContinuation(s[i + 1])) {
      cp = (char32_t{b0} & 0x1F) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      n = 2;
    } else if ((b0 & 0xF0) == 0xE0 && i + 2 < s.size() && IsContinuation(s[i + 1]) &&
               IsContinuation(s[i + 2])) {
      cp = (char32_t{b0} & 0x0F) << 12 | (char32_t{static_cast<unsigned char>(s[i + 1])} & 0x3F) << 6 |
           (static_cast<unsigned char>(s[i + 2]) & 0x3F);
      n = 3;
      // E0 80 A0 would decode to 0x20, a plain blank spelled in three bytes, and must not pass as
      // one.
      if (cp < 0x800) return i;  // overlong
    } else {
      return i;
    }
    if (!text::IsSpace(cp)) return i;
    i += n;
  }
  return i;
}

}  // namespace

// A newline at the very end opens no further line: "a\n" gives one line, then false. `ended` tells
// whether a newline closed the line, which a quoted cell needs to know.
bool Reader::ReadLine(Line& out) {
  if (pos_ >= text_.size()) return false;
  const std::size_t end = text_.find('\n', pos_);
  std::string_view content;
  if (end == std::string_view::npos) {
    content = text_.substr(pos_);
    pos_ = text_.size();
    out.ended = false;
  } else {
    content = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    out.ended = true;
  }
  // Drops one carriage return, so CRLF inside a quoted cell becomes a bare newline.
  if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
  out.content = content;
  ++line_;
  return true;
}

std::expected<std::optional<Record>, QuoteError> Reader::Next() {
  Line l;
  // Empty lines are skipped but still counted. A line of blanks is not empty and gives a record
  // with one empty cell.
  do {
    if (!ReadLine(l)) return std::nullopt;
  } while (l.content.empty());

  Record rec;
  rec.line = line_;
  std::string_view rest = l.content;
  bool ended = l.ended;
  for (;;) {
    rest.remove_prefix(LeadingSpace(rest));
    if (rest.empty() || rest.front() != '"') {
      const std::size_t cut = rest.find(delimiter_);
      const std::string_view cell = rest.substr(0, cut);
      if (cell.find('"') != std::string_view::npos) return std::unexpected(QuoteError{rec.line});
      rec.cells.emplace_back(cell);
      if (cut == std::string_view::npos) return rec;
      // After a closing delimiter the loop runs once more even on an empty rest, so "a," gives two
      // cells, the second empty.
      rest.remove_prefix(cut + 1);
      continue;
    }

    rest.remove_prefix(1);
    std::string cell;
    for (;;) {
      const std::size_t quote = rest.find('"');
      if (quote != std::string_view::npos) {
        cell.append(rest.substr(0, quote));
        rest.remove_prefix(quote + 1);
        // A doubled quote stands for one: "a ""b" is read as a "b. After a single quote the cell
        // is over, and just the delimiter or the line's end may follow.
        if (!rest.empty() && rest.front() == '"') {
          cell += '"';
          rest.remove_prefix(1);
          continue;
        }
        if (!rest.empty() && rest.front() == delimiter_) {
          rest.remove_prefix(1);
          break;
        }
        if (rest.empty()) {
          rec.cells.push_back(std::move(cell));
          return rec;
        }
        return std::unexpected(QuoteError{rec.line});
      }
      // The cell goes on past this line's end, if it has one.
      if (rest.empty() && !ended) return std::unexpected(QuoteError{rec.line});
      cell.append(rest);
      if (ended) cell += '\n';
      // Called directly, so empty lines inside quotes are kept. With no line left, rest and
      // `ended` are cleared and the next turn reports the unclosed quote.
      if (ReadLine(l)) {
        rest = l.content;
        ended = l.ended;
      } else {
        rest = {};
        ended = false;
      }
    }
    rec.cells.push_back(std::move(cell));
  }
}

}  // namespace tavro::inventory::csv
