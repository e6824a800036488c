// The CSV reader of the catalogue import: records one at a time, with the
// line on which each starts, so every problem can be shown on the line a
// spreadsheet user sees.
//
// The reading rules, which the import's users rely on:
// - Cells are separated by the one-byte delimiter; a line may have any
//   number of cells. Line ends are "\n" or "\r\n" (a quoted cell keeps its
//   line breaks as "\n"); a "\r" just before the end of the text is dropped.
// - White space at the start of each cell is skipped, so ` "a,b"` is quoted.
// - A quoted cell starts with '"', may span lines, writes '"' as `""`, and
//   must be followed by the delimiter or the end of its line. A '"' inside
//   an unquoted cell, or a quoted cell left open, is an error.
// - Lines with nothing on them are skipped (they still count as lines); a
//   line of blanks is a record of one empty-looking cell.
//
// Any bytes are accepted; cells are given back as they were written (no
// UTF-8 checks, NUL bytes kept).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::inventory::csv {

struct Record {
  std::int64_t line = 0;           // 1-based line where its first cell starts
  std::vector<std::string> cells;  // at least one
};

// A quote mark out of place (or never closed) in the record that starts on
// `line`.
struct QuoteError {
  std::int64_t line = 0;
};

class Reader {
 public:
  // `text` must outlive the reader.
  Reader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

  // The next record, or none at the end of the text. After an error the
  // reader is not to be used again.
  std::expected<std::optional<Record>, QuoteError> Next();

 private:
  struct Line {
    std::string_view content;  // without its line end
    bool ended = false;        // it had a line end ("\n" or "\r\n")
  };
  // The next physical line; false at the end of the text.
  bool ReadLine(Line& out);

  std::string_view text_;
  char delimiter_;
  std::size_t pos_ = 0;
  std::int64_t line_ = 0;
};

}  // namespace tavro::inventory::csv
