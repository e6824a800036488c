/*
 * Turns CSV text into product groups with variants, units and opening stock, gathering problems by
 * row and column so that one pass can report many. Read picks the separator, checks the header and
 * stores the non-blank records; after it returns true, Check folds those records into groups,
 * validates each group and then compares SKUs across groups. Build reshapes a group for the
 * catalogue, and Locate maps the catalogue's field paths back to source rows, so variants and
 * units must keep the same order in both. Errors and Summary report the outcome without changing
 * it.
 */
#include "inventory/importer.hpp"

#include <algorithm>

#include "apperr/apperr.hpp"
#include "catalogue/validate.hpp"
#include "money/money.hpp"
#include "qty/qty.hpp"
#include "text/text.hpp"

namespace tavro::inventory::detail {
namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";
// In thousandths of a base unit, so the limit is 1,000,000 units.
constexpr std::int64_t kMaxOpeningQtyMilli = 1'000'000'000;
constexpr std::int64_t kMaxOpeningCost = 1'000'000'000;

// Indexed by Column, so the order here must match that enum. Names are lower case because Header
// lowers a cell before looking it up.
constexpr std::array<std::string_view, kColumnCount> kColumnNames = {
    "product", "variant", "category",    "base_unit",    "sku",           "unit",    "factor",
    "price",   "default", "opening_qty", "opening_cost", "reorder_level", "aliases",
};
constexpr std::array<Column, 4> kRequired = {kProduct, kUnit, kFactor, kPrice};

// Key for comparing cells, so that two spellings differing just in case or in what NormaliseName
// evens out do not conflict.
std::string NameKey(std::string_view s) { return text::Lower(catalogue::NormaliseName(s)); }

// "2,000": a comma before the last three digits.
std::string FormatCount(std::size_t n) {
  std::string s = std::to_string(n);
  if (s.size() >= 4) s.insert(s.size() - 3, ",");
  return s;
}

std::string UnknownColumnMessage() {
  std::string m = "Unknown column. Columns can be: ";
  for (std::size_t i = 0; i < kColumnNames.size(); ++i) {
    if (i > 0) m += ", ";
    m += kColumnNames[i];
  }
  return m + ".";
}

std::string Conflict(std::int64_t row) { return "Conflicts with row " + std::to_string(row) + "."; }

// Prefers the message of an application error and falls back to the error's general text.
std::string ErrMessage(const Error& err) {
  if (const apperr::Error* app = err.App()) return app->message;
  return err.Text();
}

// Pieces that normalise to nothing are dropped, so "a||b|" gives two aliases. When no bar is left,
// find returns npos and substr takes the whole remainder, which ends the loop.
std::vector<std::string> SplitAliases(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t bar = s.find('|');
    std::string part = catalogue::NormaliseName(s.substr(0, bar));
    if (!part.empty()) out.push_back(std::move(part));
    if (bar == std::string_view::npos) return out;
    s.remove_prefix(bar + 1);
  }
}

// Comparison key for a whole alias cell: "Coke | Cola" and "coke|cola" agree, but a different
// order of the same aliases counts as a conflict.
std::string AliasKey(std::string_view s) {
  std::string joined;
  for (const std::string& a : SplitAliases(s)) {
    if (!joined.empty()) joined += '|';
    joined += a;
  }
  return text::Lower(joined);
}

// The yes-or-no words of `default`; none for anything else.
std::optional<bool> ParseYes(std::string_view lower) {
  for (std::string_view no : {"", "0", "n", "no", "false"})
    if (lower == no) return false;
  for (std::string_view yes : {"1", "y", "yes", "true"})
    if (lower == yes) return true;
  return std::nullopt;
}

// A catalogue field path of a variant or of one of its units:
// variants[i], then optionally .units[j], then optionally .field.
struct VariantPath {
  std::size_t variant = 0;
  std::optional<std::size_t> unit;
  std::string_view field;
};

// "123]" at the start of `s`, consumed; none when malformed. An index too
// large to hold is kept as the largest value, which no list reaches.
std::optional<std::size_t> TakeIndex(std::string_view& s) {
  std::size_t i = 0, n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    const std::size_t digit = static_cast<std::size_t>(s[i] - '0');
    // Tests before multiplying, so the arithmetic cannot wrap. Once n is SIZE_MAX it stays there,
    // because it exceeds the bound for any further digit.
    n = n > (SIZE_MAX - digit) / 10 ? SIZE_MAX : n * 10 + digit;
    ++i;
  }
  if (i == 0 || i >= s.size() || s[i] != ']') return std::nullopt;
  s.remove_prefix(i + 1);
  return n;
}

bool IsWord(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

// "variants[2].units[0].factor_milli" gives variant 2, unit 0 and field "factor_milli";
// "variants[2].sku" gives no unit. Trailing text that is not a dot and one word, such as
// "variants[2]." or "variants[2].a.b", makes the whole path unreadable.
std::optional<VariantPath> ParseVariantPath(std::string_view s) {
  constexpr std::string_view kVariants = "variants[", kUnits = ".units[";
  if (!s.starts_with(kVariants)) return std::nullopt;
  s.remove_prefix(kVariants.size());
  VariantPath p;
  auto i = TakeIndex(s);
  if (!i) return std::nullopt;
  p.variant = *i;
  if (s.starts_with(kUnits)) {
    s.remove_prefix(kUnits.size());
    p.unit = TakeIndex(s);
    if (!p.unit) return std::nullopt;
  }
  if (!s.empty()) {
    if (s.front() != '.' || !IsWord(s.substr(1))) return std::nullopt;
    p.field = s.substr(1);
  }
  return p;
}

// The column of a variant's or unit's field; "" for a field not listed.
std::string_view FieldColumn(std::string_view field) {
  static constexpr std::pair<std::string_view, std::string_view> kMap[] = {
      {"factor_milli", "factor"},
      {"price_pesewas", "price"},
      {"sku", "sku"},
      {"reorder_level_milli", "reorder_level"},
      {"units", "unit"},
      {"name", "unit"},
  };
  for (const auto& [f, column] : kMap)
    if (f == field) return column;
  return "";
}

std::int64_t RowOr(const GivenField& f, std::int64_t fallback) { return f.given() ? f.row : fallback; }

}  // namespace

// Copies the product into the catalogue's type, in the same variant order, so that an index in a
// validation path also fits the group. Openings are not passed on.
catalogue::NewProduct ForCatalogue(const NewProduct& p) {
  catalogue::NewProduct c{p.name, p.category_id, p.base_unit, p.allow_negative_stock, p.aliases, {}};
  c.variants.reserve(p.variants.size());
  for (const NewVariantWithOpening& v : p.variants) c.variants.push_back(v);
  return c;
}

// Finds the id of a created variant by name, ignoring case. Just the requested name is normalised
// here, so the match relies on created names already being in normalised form.
Result<std::string> OpeningVariant(const catalogue::Product& created, std::string_view name) {
  const std::string key = text::Lower(catalogue::NormaliseName(name));
  for (const catalogue::Variant& v : created.variants)
    if (text::Lower(v.name) == key) return v.id;
  return Fail("opening for unknown variant " + text::Quote(name));
}

std::string_view ColumnName(Column c) { return kColumnNames[static_cast<std::size_t>(c)]; }

std::string ProductGroup::BaseText() const {
  return base_unit.given() ? text::Lower(base_unit.raw) : "piece";
}

// Variants and units are appended in group order, which Locate depends on. The category is not set
// here, as the group holds it as text and not as an id.
NewProduct ProductGroup::Build() const {
  NewProduct p;
  p.name = name;
  p.base_unit = BaseText();
  if (aliases.given()) p.aliases = SplitAliases(aliases.raw);
  p.variants.reserve(variants.size());
  for (const VariantGroup& v : variants) {
    NewVariantWithOpening nv;
    nv.name = v.name;
    if (v.sku.given()) nv.sku = v.sku.raw;
    nv.reorder_level_milli = v.reorder.given() ? v.reorder.num : 0;
    nv.units.reserve(v.units.size());
    for (const UnitRow& u : v.units) nv.units.push_back(u.unit);
    // With no row marked as default, the variant's first unit takes that role, and validation sees
    // the product with it applied.
    if (v.default_row == 0 && !nv.units.empty()) nv.units.front().is_default = true;
    if (v.opening_qty.given()) {
      nv.opening = Opening{v.opening_qty.num, v.opening_cost.given() ? v.opening_cost.num : 0};
    }
    p.variants.push_back(std::move(nv));
  }
  return p;
}

// One message per cell: the first one added wins. This lets later checks run on placeholder
// values, since a second complaint about an already marked row and column is dropped.
void Importer::Add(std::int64_t row, std::string_view column, std::string message) {
  if (!marked_.emplace(row, std::string(column)).second) return;
  errors_.push_back(RowError{row, std::string(column), std::move(message)});
}

bool Importer::Read(std::string_view text) {
  // Left in place, the mark would become part of the first header name and make it an unknown
  // column.
  if (text.starts_with(kBOM)) text.remove_prefix(kBOM.size());
  const std::string_view first_line = text.substr(0, text.find('\n'));
  // Semicolon is chosen just when the first line has one and has no comma; "product;unit;factor"
  // selects it, while a header with both stays comma-separated.
  semicolon_ =
      first_line.find(',') == std::string_view::npos && first_line.find(';') != std::string_view::npos;
  csv::Reader reader(text, semicolon_ ? ';' : ',');

  const auto quote_error = [&](const csv::QuoteError& e) {
    Add(e.line, "", "A quote mark (\") on this line is not closed or is in the wrong place.");
    return false;
  };
  // Next has two layers: the outer one fails on a quote error, the inner one is empty at the end
  // of the text.
  auto first = reader.Next();
  if (!first) return quote_error(first.error());
  if (!*first) {
    Add(0, "", "The file is empty.");
    return false;
  }
  if (!Header(**first)) return false;

  for (;;) {
    auto next = reader.Next();
    if (!next) return quote_error(next.error());
    if (!*next) break;
    csv::Record& rec = **next;
    bool blank = true;
    for (std::string& cell : rec.cells) {
      // Cells are trimmed in place before storage, so later emptiness tests and comparisons can
      // take them as they are.
      cell = text::Trim(cell);
      blank = blank && cell.empty();
    }
    if (blank) continue;
    // Checked before storing, so exactly kMaxImportRows filled rows are accepted and the next one
    // fails. Blank rows were skipped above and do not count.
    if (records_.size() == kMaxImportRows) {
      errors_.clear();
      marked_.clear();
      Add(0, "",
          "The file has more than " + FormatCount(kMaxImportRows) + " rows. Split it into smaller files.");
      return false;
    }
    records_.push_back(std::move(rec));
  }
  if (records_.empty()) {
    Add(0, "", "The file has no product rows.");
    return false;
  }
  return true;
}

bool Importer::Header(const csv::Record& rec) {
  // -1 marks a column as absent; Cell then reads it as blank.
  position_.fill(-1);
  // Includes nameless header cells, so data beneath an unnamed column is ignored instead of being
  // reported as extra.
  header_cells_ = rec.cells.size();
  for (std::size_t i = 0; i < rec.cells.size(); ++i) {
    const std::string name = text::Lower(text::Trim(rec.cells[i]));
    if (name.empty()) continue;
    const auto* known = std::find(kColumnNames.begin(), kColumnNames.end(), name);
    if (known == kColumnNames.end()) {
      Add(1, name, UnknownColumnMessage());
      continue;
    }
    int& pos = position_[static_cast<std::size_t>(known - kColumnNames.begin())];
    if (pos >= 0) {
      Add(1, name, "This column appears more than once.");
      continue;
    }
    pos = static_cast<int>(i);
  }
  for (Column c : kRequired)
    if (position_[c] < 0) Add(1, ColumnName(c), "Missing required column.");
  // Header problems are gathered before failing, so several can be reported at once.
  return errors_.empty();
}

// Returns a reference, hence the static empty string: it outlives the call when the column is
// absent or the row is shorter than the header.
const std::string& Importer::Cell(const csv::Record& rec, Column c) const {
  static const std::string kEmpty;
  const int pos = position_[c];
  if (pos < 0 || static_cast<std::size_t>(pos) >= rec.cells.size()) return kEmpty;
  return rec.cells[static_cast<std::size_t>(pos)];
}

std::optional<std::int64_t> Importer::Number(std::int64_t row, Column c, const std::string& cell,
                                             bool money) {
  // In a semicolon-separated file "12,50" is refused before parsing, so the comma is never left to
  // the parser's interpretation.
  if (semicolon_ && cell.find(',') != std::string::npos) {
    Add(row, ColumnName(c), "Use a dot for decimals, e.g. 12.50");
    return std::nullopt;
  }
  auto n = money ? money::Parse(cell) : qty::ParseMilli(cell);
  if (!n) {
    Add(row, ColumnName(c), ErrMessage(n.error()));
    return std::nullopt;
  }
  return *n;
}

// The first filled cell sets the value for the group, blanks inherit it, and a later different key
// is reported. With "Drinks" on row 2, a blank on row 3 and "drinks" on row 4 are fine, but "Food"
// on row 5 conflicts with row 2.
void Importer::SetText(GivenField& f, std::int64_t row, Column c, const std::string& cell, std::string key) {
  if (cell.empty()) return;
  if (!f.given()) {
    f = GivenField{cell, std::move(key), 0, row};
  } else if (f.key != key) {
    Add(row, ColumnName(c), Conflict(f.row));
  }
}

// Returns false just for an unreadable cell; blanks and conflicts return true. The key is the
// parsed number, so different spellings of the same amount agree.
bool Importer::SetNumber(GivenField& f, std::int64_t row, Column c, const std::string& cell, bool money) {
  if (cell.empty()) return true;
  const std::optional<std::int64_t> n = Number(row, c, cell, money);
  if (!n) return false;
  std::string key = std::to_string(*n);
  if (!f.given()) {
    f = GivenField{cell, std::move(key), *n, row};
  } else if (f.key != key) {
    Add(row, ColumnName(c), Conflict(f.row));
  }
  return true;
}

void Importer::Line(const csv::Record& rec) {
  const std::int64_t row = rec.line;
  // Empty surplus cells are tolerated, as left by trailing separators.
  for (std::size_t i = header_cells_; i < rec.cells.size(); ++i) {
    if (!rec.cells[i].empty()) {
      Add(row, "", "This row has more cells than the header has columns.");
      break;
    }
  }

  const std::string name = catalogue::NormaliseName(Cell(rec, kProduct));
  if (name.empty()) {
    Add(row, ColumnName(kProduct), "Product name is required.");
    return;
  }
  // The map stores an index and not a pointer, because groups_ may reallocate as it grows. The
  // size taken here is the slot that emplace_back fills next, and rows of one product need not be
  // adjacent.
  auto [pg, new_product] = group_by_key_.try_emplace(text::Lower(name), groups_.size());
  if (new_product) {
    groups_.emplace_back();
    groups_.back().row = row;
    groups_.back().name = name;
  }
  ProductGroup& g = groups_[pg->second];
  SetText(g.category, row, kCategory, Cell(rec, kCategory), NameKey(Cell(rec, kCategory)));
  SetText(g.base_unit, row, kBaseUnit, Cell(rec, kBaseUnit), NameKey(Cell(rec, kBaseUnit)));
  SetText(g.aliases, row, kAliases, Cell(rec, kAliases), AliasKey(Cell(rec, kAliases)));

  // A blank variant name is a valid key, so rows without one share a single unnamed variant within
  // their product.
  const std::string variant = catalogue::NormaliseName(Cell(rec, kVariant));
  auto [vg, new_variant] = g.variant_by_key.try_emplace(text::Lower(variant), g.variants.size());
  if (new_variant) {
    g.variants.emplace_back();
    g.variants.back().row = row;
    g.variants.back().name = variant;
  }
  VariantGroup& v = g.variants[vg->second];
  SetText(v.sku, row, kSKU, Cell(rec, kSKU), NameKey(Cell(rec, kSKU)));

  // An opening quantity of 0 means no opening, whatever the cost says.
  const std::string& qty_cell = Cell(rec, kOpeningQty);
  // The comma test mirrors the one in Number, and a failed parse becomes -1, so an unreadable
  // quantity is not mistaken for zero and still reaches SetNumber to be reported.
  const bool zero = !qty_cell.empty() && !(semicolon_ && qty_cell.find(',') != std::string::npos) &&
                    qty::ParseMilli(qty_cell).value_or(-1) == 0;
  if (!zero) {
    // Remembered so that ValidateOpening does not ask for a quantity when one was typed but could
    // not be read.
    if (!SetNumber(v.opening_qty, row, kOpeningQty, qty_cell, false)) v.bad_opening_qty = true;
    SetNumber(v.opening_cost, row, kOpeningCost, Cell(rec, kOpeningCost), true);
  }
  SetNumber(v.reorder, row, kReorderLevel, Cell(rec, kReorderLevel), false);

  UnitRow u{row, {}};
  u.unit.name = Cell(rec, kUnit);
  if (const std::string& f = Cell(rec, kFactor); f.empty()) {
    Add(row, ColumnName(kFactor), "Unit size is required.");
  } else {
    // A failed number becomes 0 and the unit is still stored, which keeps unit positions in step
    // with Build. If the catalogue also rejects that 0, its message falls on the same cell and is
    // dropped by Add.
    u.unit.factor_milli = Number(row, kFactor, f, false).value_or(0);
  }
  if (const std::string& p = Cell(rec, kPrice); p.empty()) {
    Add(row, ColumnName(kPrice), "Price is required.");
  } else {
    u.unit.price_pesewas = Number(row, kPrice, p, true).value_or(0);
  }
  const std::optional<bool> yes = ParseYes(text::Lower(Cell(rec, kDefault)));
  // A default_row of 0 means none chosen yet. The first yes wins, and a later one is reported
  // without moving the default.
  if (!yes) {
    Add(row, ColumnName(kDefault), "Write yes for the default unit, or leave it blank.");
  } else if (*yes && v.default_row != 0) {
    Add(row, ColumnName(kDefault),
        "Row " + std::to_string(v.default_row) + " is already this variant's default unit.");
  } else if (*yes) {
    v.default_row = row;
    u.unit.is_default = true;
  }
  v.units.push_back(std::move(u));
  ++units_;
}

// Lines are all folded in before any validation, because a later row can still add units or values
// to an earlier product.
void Importer::Check() {
  for (const csv::Record& rec : records_) Line(rec);
  for (const ProductGroup& g : groups_) Validate(g);
  CheckSKUsUnique();
}

// Maps a catalogue path to a row and column. A value that was never given, such as a base unit
// defaulted to "piece", has no row of its own, so the group's or variant's first row is used; an
// unreadable or out-of-range path gives the product's row and no column.
std::pair<std::int64_t, std::string_view> Importer::Locate(const ProductGroup& g,
                                                           std::string_view path) const {
  if (path == "name") return {g.row, ColumnName(kProduct)};
  if (path == "base_unit") return {RowOr(g.base_unit, g.row), ColumnName(kBaseUnit)};
  if (path.starts_with("aliases")) return {RowOr(g.aliases, g.row), ColumnName(kAliases)};
  if (path == "variants") return {g.row, ColumnName(kVariant)};
  const std::optional<VariantPath> p = ParseVariantPath(path);
  if (!p || p->variant >= g.variants.size()) return {g.row, ""};
  const VariantGroup& v = g.variants[p->variant];
  if (p->unit) {
    if (*p->unit >= v.units.size()) return {g.row, ""};
    return {v.units[*p->unit].row, FieldColumn(p->field)};
  }
  if (p->field == "name") return {v.row, ColumnName(kVariant)};
  if (p->field == "sku") return {RowOr(v.sku, v.row), ColumnName(kSKU)};
  if (p->field == "reorder_level_milli") return {RowOr(v.reorder, v.row), ColumnName(kReorderLevel)};
  return {v.row, FieldColumn(p->field)};
}

void Importer::Validate(const ProductGroup& g) {
  for (const catalogue::FieldError& e : catalogue::ValidateNewProduct(ForCatalogue(g.Build()))) {
    const auto [row, column] = Locate(g, e.path);
    Add(row, column, e.message);
  }
  // Checked here because the product from Build carries no category name for the catalogue to
  // check.
  if (g.category.given() &&
      text::Length(catalogue::NormaliseName(g.category.raw)) > catalogue::kMaxNameLength) {
    Add(g.category.row, ColumnName(kCategory),
        "Category name must be 1 to " + std::to_string(catalogue::kMaxNameLength) + " characters.");
  }
  const std::string base = g.BaseText();
  for (const VariantGroup& v : g.variants) ValidateOpening(v, base);
}

void Importer::ValidateOpening(const VariantGroup& v, std::string_view base) {
  const GivenField &q = v.opening_qty, &cost = v.opening_cost;
  if (!q.given()) {
    // A cost with no quantity is an error unless the quantity was already reported as unreadable.
    if (cost.given() && !v.bad_opening_qty) {
      Add(cost.row, ColumnName(kOpeningCost), "Enter an opening quantity for this cost, or clear the cost.");
    }
    return;
  }
  if (q.num < 1) {
    Add(q.row, ColumnName(kOpeningQty), "Opening quantity must be more than 0.");
  } else if (q.num > kMaxOpeningQtyMilli) {
    Add(q.row, ColumnName(kOpeningQty), "Opening quantity is too large.");
  } else if (catalogue::IsPiece(base) && q.num % 1000 != 0) {
    Add(q.row, ColumnName(kOpeningQty), "Pieces must be whole numbers.");
  }
  if (!cost.given()) {
    // There is no cost cell to point at, so the message uses the quantity's row.
    Add(q.row, ColumnName(kOpeningCost), "Enter the cost per " + std::string(base) + " for opening stock.");
  } else if (cost.num > kMaxOpeningCost) {
    Add(cost.row, ColumnName(kOpeningCost), "Opening cost is out of range.");
  }
}

void Importer::CheckSKUsUnique() {
  std::vector<const GivenField*> skus;
  for (const ProductGroup& g : groups_)
    for (const VariantGroup& v : g.variants)
      if (v.sku.given()) skus.push_back(&v.sku);
  // Groups follow first appearance, so their SKUs can be out of row order: a product on rows 2 and
  // 9 precedes one on row 5. Sorting by row means a clash between 5 and 9 is reported on 9, naming
  // row 5.
  std::stable_sort(skus.begin(), skus.end(),
                   [](const GivenField* a, const GivenField* b) { return a->row < b->row; });
  std::unordered_map<std::string, std::int64_t> first;
  for (const GivenField* s : skus) {
    auto [seen, fresh] = first.try_emplace(text::Lower(s->raw), s->row);
    if (!fresh) Add(s->row, ColumnName(kSKU), Conflict(seen->second));
  }
}

// Counts what was grouped, whether or not it passed validation. Rows without a product name are
// not included.
ImportSummary Importer::Summary() const {
  ImportSummary s;
  s.products = static_cast<std::int64_t>(groups_.size());
  s.units = units_;
  for (const ProductGroup& g : groups_) {
    s.variants += static_cast<std::int64_t>(g.variants.size());
    for (const VariantGroup& v : g.variants)
      if (v.opening_qty.given() && v.opening_qty.num > 0) ++s.opening_movements;
  }
  return s;
}

std::vector<RowError> Importer::Errors() const {
  std::vector<RowError> out = errors_;
  // Row 0 holds problems with the file as a whole, so those come first.
  std::stable_sort(out.begin(), out.end(), [](const RowError& a, const RowError& b) {
    if (a.row != b.row) return a.row < b.row;
    return a.column < b.column;
  });
  if (out.size() > kMaxImportErrors) {
    const std::size_t rest = out.size() - kMaxImportErrors;
    out.resize(kMaxImportErrors);
    // Appended after sorting, so this row 0 entry stays last. The result can therefore be one
    // longer than kMaxImportErrors.
    out.push_back(RowError{0, "", "\u2026and " + std::to_string(rest) + " more problems"});
  }
  return out;
}

}  // namespace tavro::inventory::detail
