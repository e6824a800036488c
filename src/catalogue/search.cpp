#include "catalogue/search.hpp"

#include <array>

#include "catalogue/like.hpp"

namespace tavro::catalogue {

namespace {

using Four = std::array<std::string_view, 4>;

// Each text is tested first by may_contain (a plain substring test, see
// db/functions.hpp), so the LIKE, which decides, runs only on the few texts
// that contain the search. The pattern is parameter 1.
#define TAVRO_MATCHES(column) "may_contain(" column ", ?1) AND " column " LIKE ?1 ESCAPE '\\'"

// The four kinds of text, in the order names, variant names, SKUs,
// aliases, active rows only and all rows, for a search in one statement.
// Each walks one narrow index: product names in (name, active), variant
// names and SKUs in (name, sku, active), aliases in (alias). The active
// flag is read last, for the few texts that match (nearly every row is
// active, and reading it first cost a fifth more). A variant without a
// name (most products have one such) never matches a search, which is
// never blank.
constexpr Four kActiveParts = {
    "SELECT rowid FROM product WHERE " TAVRO_MATCHES("name") " AND active = 1",
    "SELECT rowid FROM variant WHERE name > '' AND " TAVRO_MATCHES("name") " AND active = 1",
    "SELECT rowid FROM variant WHERE " TAVRO_MATCHES("sku") " AND active = 1",
    "SELECT rowid FROM product_alias WHERE " TAVRO_MATCHES("alias"),
};
constexpr Four kAllParts = {
    "SELECT rowid FROM product WHERE " TAVRO_MATCHES("name"),
    "SELECT rowid FROM variant WHERE name > '' AND " TAVRO_MATCHES("name"),
    "SELECT rowid FROM variant WHERE " TAVRO_MATCHES("sku"),
    "SELECT rowid FROM product_alias WHERE " TAVRO_MATCHES("alias"),
};
#undef TAVRO_MATCHES

// The matches combined, from the four kinds of text in the order names,
// variant names, SKUs, aliases: either the parts themselves, inside one
// statement, or the lists of rowids they found, bound as JSON arrays.
std::string Combine(bool products, const Four& p) {
  const std::string n(p[0]), v(p[1]), s(p[2]), a(p[3]);
  if (products)
    return n +
           " UNION SELECT rowid FROM product WHERE id IN (SELECT product_id FROM variant WHERE rowid IN (" +
           v + " UNION ALL " + s + ") UNION SELECT product_id FROM product_alias WHERE rowid IN (" + a + "))";
  return v + " UNION " + s +
         " UNION SELECT rowid FROM variant WHERE product_id IN (SELECT id FROM product WHERE rowid IN (" + n +
         ") UNION SELECT product_id FROM product_alias WHERE rowid IN (" + a + "))";
}

// The lists' parameters are numbered, as Args gives them, wherever each
// stands in the statement.
constexpr Four kLists = {"SELECT value FROM json_each(?1)", "SELECT value FROM json_each(?2)",
                         "SELECT value FROM json_each(?3)", "SELECT value FROM json_each(?4)"};

const std::string& Select(bool products, bool side, bool active_only) {
  static const std::string kSelects[2][3] = {
      {Combine(false, kAllParts), Combine(false, kActiveParts), Combine(false, kLists)},
      {Combine(true, kAllParts), Combine(true, kActiveParts), Combine(true, kLists)}};
  return kSelects[products][side ? 2 : active_only ? 1 : 0];
}

}  // namespace

Result<Found> Found::Run(db::Pool& pool, db::Conn& tx, std::string_view search, bool active_only) {
  Found f;
  f.active_only_ = active_only;
  f.pattern_ = LikePattern(search);
  const db::Arg pattern[] = {f.pattern_};
  const Four& kinds = active_only ? kActiveParts : kAllParts;
  std::vector<db::Pool::Part> parts;
  for (const std::string_view sql : kinds) parts.push_back({sql, pattern});
  auto found = TRY(pool.ReadSideBySide(tx, parts));
  if (found) {
    f.side_ = true;
    for (const auto& rowids : *found) f.lists_.push_back(db::JsonInts(rowids));
  }
  return f;
}

std::string_view Found::ProductHits() const { return Select(true, side_, active_only_); }

std::string_view Found::VariantHits() const { return Select(false, side_, active_only_); }

std::vector<db::Arg> Found::Args() const {
  if (!side_) return {db::Arg(pattern_)};
  return {lists_.begin(), lists_.end()};
}

}  // namespace tavro::catalogue
