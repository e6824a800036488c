// What a text search of the catalogue matches, shared by the product list
// and the stock report. The searched texts are product names, aliases and
// variants' names and SKUs; each is walked in one narrow index that holds
// it (with its active flag), never in the tables' rows, and the few matches
// are then read by rowid.
//
// A search finds its matches once per read (Found::Run): the four kinds of
// text are walked side by side on connections of their own
// (db::Pool::ReadSideBySide), or in one statement on the caller's
// connection when those are busy. Either way the answer is the same.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/arg.hpp"
#include "db/conn.hpp"
#include "db/pool.hpp"

namespace tavro::catalogue {

class Found {
 public:
  // Finds what `search` (not blank) matches, active products and variants
  // only when asked. `tx`, a borrowed connection outside a transaction, is
  // left in a read transaction on the state the matches were found in, so
  // the reads that follow on it see the same catalogue.
  static Result<Found> Run(db::Pool& pool, db::Conn& tx, std::string_view search, bool active_only);

  // A select of the rowids of the products found: by name, by alias, or by
  // the name or SKU of a variant (an active one when active only).
  std::string_view ProductHits() const;
  // A select of the rowids of the variants found: by their own name or SKU,
  // or by their product's name or alias.
  std::string_view VariantHits() const;
  // The values of the selects' parameters, in order; a query that uses one
  // of the selects puts it before any parameter of its own. They refer to
  // this object.
  std::vector<db::Arg> Args() const;

 private:
  bool active_only_ = true;
  bool side_ = false;               // found side by side: the lists below hold the matches
  std::string pattern_;             // otherwise the selects search with this
  std::vector<std::string> lists_;  // JSON arrays of rowids, one per kind of text
};

}  // namespace tavro::catalogue
