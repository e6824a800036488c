// Package inventory: creating a whole product together with the opening
// stock of its variants, as one unit of work, and the CSV catalogue import
// built on it.
//
//   requests.hpp  NewProduct, NewVariantWithOpening, Opening, ImportRequest
//   import.hpp    the import's result, its file format and template
//   csv.hpp       the CSV reader of the import
#pragma once

#include <string_view>

#include "api/router.hpp"
#include "base/error.hpp"
#include "catalogue/model.hpp"
#include "catalogue/service.hpp"
#include "db/conn.hpp"
#include "db/pool.hpp"
#include "inventory/import.hpp"
#include "stock/stock.hpp"

namespace tavro::inventory {

struct NewProduct;

struct Service {
  db::Pool& pool;
  const catalogue::Service& cat;
  const stock::Service& st;

  // The product, its aliases, variants and units, and an opening movement
  // for each variant whose opening quantity is not 0, in one transaction:
  // a refused opening leaves no product behind. Catalogue and opening
  // refusals come back as they are. The answer is read back after the
  // openings, so it shows their on hand and average cost.
  Result<catalogue::Product> CreateProduct(std::string_view actor, const NewProduct& p) const;
  // The same inside the caller's transaction (the import runs many).
  Result<catalogue::Product> CreateProductTx(db::Conn& tx, std::string_view actor, const NewProduct& p) const;

  // Checks a whole CSV file (import.hpp) and, unless it is a dry run and
  // when it has no problem at all, creates its categories, products and
  // openings in one transaction. Problems of the file, and a refusal of the
  // catalogue while writing (which leaves nothing behind), come back in the
  // result with `committed` false; only failures of the database, or other
  // failures while writing, are errors.
  Result<ImportResult> Import(std::string_view actor, std::string_view csv, bool dry_run) const;

 private:
  // CreateProductTx up to the read-back, which the import has no use for;
  // gives the product's id.
  Result<std::string> CreateTx(db::Conn& tx, std::string_view actor, const NewProduct& p) const;
};

// For owners and managers, in a group of their own behind the role guard on
// the signed-in /api router:
//   POST /products             NewProduct -> 201 the product as stored
//   GET  /import/template.csv  the template file
//   POST /import/catalogue     ImportRequest -> 200 ImportResult, problems
//                              of the file included
// The routes keep a reference to the service, which must outlive the
// router; the handler may go once Routes has run.
class Handler {
 public:
  explicit Handler(const Service& svc) : svc_(svc) {}
  void Routes(api::Router& r);

 private:
  const Service& svc_;
};

}  // namespace tavro::inventory
