// Internal to inventory: the state of one catalogue import while a file is
// read and checked in memory. The import (import.cpp) adds what needs the
// database: the name checks, the category count and the commit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "catalogue/requests.hpp"
#include "inventory/csv.hpp"
#include "inventory/import.hpp"
#include "inventory/requests.hpp"

namespace tavro::inventory::detail {

// The catalogue's part of a product: everything but the openings.
catalogue::NewProduct ForCatalogue(const NewProduct& p);

// The id of the variant of `created` an opening names, matched ignoring
// white space runs and letter case as the catalogue compares names; a plain
// error when there is none.
Result<std::string> OpeningVariant(const catalogue::Product& created, std::string_view name);

// The thirteen columns, in the order the unknown-column message lists them.
enum Column : int {
  kProduct,
  kVariant,
  kCategory,
  kBaseUnit,
  kSKU,
  kUnit,
  kFactor,
  kPrice,
  kDefault,
  kOpeningQty,
  kOpeningCost,
  kReorderLevel,
  kAliases,
  kColumnCount,
};
std::string_view ColumnName(Column c);

// One product-level or variant-level value, as the first line that gave it
// wrote it.
struct GivenField {
  std::string raw;       // trimmed cell text
  std::string key;       // what later lines must match
  std::int64_t num = 0;  // number columns: the parsed value
  std::int64_t row = 0;  // 0 while no line has given it
  bool given() const { return row != 0; }
};

struct UnitRow {
  std::int64_t row = 0;
  catalogue::NewUnit unit;
};

struct VariantGroup {
  std::int64_t row = 0;
  std::string name;
  GivenField sku, opening_qty, opening_cost, reorder;
  std::vector<UnitRow> units;
  std::int64_t default_row = 0;  // the line that said yes in `default`
  bool bad_opening_qty = false;  // an opening quantity cell did not parse
};

struct ProductGroup {
  std::int64_t row = 0;
  std::string name;
  GivenField category, base_unit, aliases;
  std::vector<VariantGroup> variants;
  std::unordered_map<std::string, std::size_t> variant_by_key;

  // The base unit as given (lower case), "piece" when no line gave one.
  std::string BaseText() const;
  // The product the lines describe, without a category id.
  NewProduct Build() const;
};

class Importer {
 public:
  // Reads the header and keeps the product lines. False when reading
  // failed: the errors then say why and nothing else is to be checked.
  bool Read(std::string_view text);
  // Groups the kept lines into products, variants and units, then checks
  // everything that needs no database.
  void Check();

  // Adds an error unless its cell already has one.
  void Add(std::int64_t row, std::string_view column, std::string message);

  const std::vector<ProductGroup>& groups() const { return groups_; }
  // The counts of the file; categories_created is the caller's.
  ImportSummary Summary() const;
  // The errors by row, then column, capped with a line for the rest.
  std::vector<RowError> Errors() const;

 private:
  bool Header(const csv::Record& rec);
  void Line(const csv::Record& rec);
  const std::string& Cell(const csv::Record& rec, Column c) const;
  // A number cell; none (after reporting it) when it cannot be read.
  std::optional<std::int64_t> Number(std::int64_t row, Column c, const std::string& cell, bool money);
  void SetText(GivenField& f, std::int64_t row, Column c, const std::string& cell, std::string key);
  // False when the cell held an unreadable number.
  bool SetNumber(GivenField& f, std::int64_t row, Column c, const std::string& cell, bool money);
  void Validate(const ProductGroup& g);
  void ValidateOpening(const VariantGroup& v, std::string_view base);
  std::pair<std::int64_t, std::string_view> Locate(const ProductGroup& g, std::string_view path) const;
  void CheckSKUsUnique();

  bool semicolon_ = false;
  std::array<int, kColumnCount> position_{};
  std::size_t header_cells_ = 0;
  std::vector<csv::Record> records_;
  std::vector<ProductGroup> groups_;
  std::unordered_map<std::string, std::size_t> group_by_key_;
  std::int64_t units_ = 0;
  std::vector<RowError> errors_;
  std::set<std::pair<std::int64_t, std::string>, std::less<>> marked_;
};

}  // namespace tavro::inventory::detail
