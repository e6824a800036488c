// The CSV catalogue import: what it answers, and the template file that
// shows its format.
//
// One line per sell unit. Lines with the same `product` (ignoring letter
// case and white space runs) make one product; within it, lines with the
// same `variant` make one variant, each line adding a sell unit. Columns, in
// any order and letter case (the first four required):
//
//   product, unit, factor, price       the line's product and sell unit
//   variant, sku, opening_qty,         the variant (may be left empty for a
//     opening_cost, reorder_level        product with one variant)
//   category, base_unit, aliases       the product (aliases split at "|")
//   default                            yes for the variant's default unit
//
// Product and variant cells may be given on any of their lines; where two
// lines give one, they must agree. Every problem is reported on its cell
// (row and column); a file is written only when it has none, all of it in
// one transaction. A file saved with semicolons between cells is read too,
// and then its numbers must use a dot for decimals.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::inventory {

// At most this many product lines per file.
inline constexpr std::size_t kMaxImportRows = 2000;
// At most this many problems are listed, then one line for the rest.
inline constexpr std::size_t kMaxImportErrors = 200;

struct RowError {
  std::int64_t row = 0;  // the line where the record starts (header: 1); 0 for the whole file
  std::string column;    // a column name; "" for the whole line or file
  std::string message;
  friend bool operator==(const RowError&, const RowError&) = default;
};

struct ImportSummary {
  std::int64_t products = 0;
  std::int64_t variants = 0;
  std::int64_t units = 0;
  std::int64_t categories_created = 0;  // categories of the file the shop lacks
  std::int64_t opening_movements = 0;
  friend bool operator==(const ImportSummary&, const ImportSummary&) = default;
};

struct ImportResult {
  bool committed = false;
  ImportSummary summary;
  std::vector<RowError> errors;  // always a list, empty when there are none
};

void to_json(nlohmann::ordered_json& j, const RowError& e);
void to_json(nlohmann::ordered_json& j, const ImportSummary& s);
void to_json(nlohmann::ordered_json& j, const ImportResult& r);

// The template download: UTF-8 with a byte-order mark, the header of all
// thirteen columns and six example lines, every line ending in CRLF.
std::string_view ImportTemplate();
inline constexpr std::string_view kImportTemplateName = "tavro-catalogue-template.csv";

}  // namespace tavro::inventory
