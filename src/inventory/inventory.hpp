// Package inventory: creating a whole product together with the opening
// stock of its variants, as one unit of work; the catalogue import builds
// on it.
//
//   requests.hpp  NewProduct, NewVariantWithOpening, Opening
#pragma once

#include <string_view>

#include "api/router.hpp"
#include "base/error.hpp"
#include "catalogue/model.hpp"
#include "catalogue/service.hpp"
#include "db/conn.hpp"
#include "db/pool.hpp"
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
};

// POST /products (NewProduct body) -> 201 the product as stored, for owners
// and managers: Routes mounts it in a group of its own behind the role
// guard, on the signed-in /api router. The route keeps a reference to the
// service, which must outlive the router; the handler may go once Routes
// has run.
class Handler {
 public:
  explicit Handler(const Service& svc) : svc_(svc) {}
  void Routes(api::Router& r);

 private:
  const Service& svc_;
};

}  // namespace tavro::inventory
