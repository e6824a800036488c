// The catalogue service: categories, products, variants and sell units.
//
// Operations ending in Tx run inside the caller's transaction (the Conn they
// are given); every other write is one transaction of its own, together with
// its audit entry, so a failure leaves nothing behind. Requests are checked
// in full but only the first failed check is reported (validate.hpp).
//
// Names are unique among active rows only, ignoring letter case; the
// database's partial unique indexes decide races, and their failures are
// answered as "name_taken" or "sku_taken". Rows are deactivated, never
// deleted.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audit/audit.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "catalogue/model.hpp"
#include "db/conn.hpp"
#include "db/pool.hpp"

namespace tavro::catalogue {

// The requests (requests.hpp).
struct NewProduct;
struct NewVariant;
struct NewUnit;
struct ProductUpdate;
struct VariantUpdate;
struct UnitUpdate;

// Built once per start-up pass; shared by the catalogue routes, product
// creation and the import.
struct Service {
  db::Pool& pool;
  const Clock& clock;

  // --- categories
  // Active ones first, then by name ignoring ASCII case.
  Result<std::vector<Category>> ListCategories(bool include_inactive) const;
  Result<Category> CreateCategory(std::string_view actor, std::string_view name) const;
  struct Ensured {
    Category category;
    bool created = false;
  };
  // The active category of that name (ignoring ASCII case and white space),
  // or a new one; the import makes categories on the fly with it.
  Result<Ensured> EnsureCategoryTx(db::Conn& tx, std::string_view actor, std::string_view name) const;
  // A new category in two halves, for the import, which finds out which
  // categories it must make before it takes the writer: PrepareCategory
  // checks the name and makes the row and its audit entry, WriteCategoryTx
  // writes them (a name taken meanwhile answers as CreateCategory does).
  struct PreparedCategory {
    Category category;
    std::string actor, stored_at;
    audit::Prepared entry;
  };
  Result<PreparedCategory> PrepareCategory(std::string_view actor, std::string_view name) const;
  Result<void> WriteCategoryTx(db::Conn& tx, const PreparedCategory& c) const;
  // Deactivating is allowed while products use the category; they keep it.
  Result<Category> UpdateCategory(std::string_view actor, std::string_view id, std::string_view name,
                                  bool active) const;

  // --- products
  // Whether an active product has the (normalised) name / an active variant
  // the (trimmed) SKU, ignoring ASCII case; the import checks a whole file
  // with them before it writes.
  Result<bool> ProductNameTakenTx(db::Conn& tx, std::string_view name) const;
  Result<bool> SKUTakenTx(db::Conn& tx, std::string_view sku) const;
  // The product with its aliases, variants and units, as GetProductTx would
  // give it; built from what was written, not read back.
  Result<Product> CreateProductTx(db::Conn& tx, std::string_view actor, const NewProduct& p) const;
  // CreateProductTx in two halves, for a caller that writes many products in
  // one transaction (the import) and makes them before it takes the writer.
  // PrepareProduct makes the rows and the audit entry of a product that has
  // passed ValidateNewProduct, given its category's name ("" for none);
  // WriteProductTx writes them, answering a name or SKU taken meanwhile as
  // CreateProductTx does. The caller vouches that the category is active in
  // the transaction that writes.
  struct PreparedProduct {
    Product product;                   // variants and units in the order given
    std::vector<std::string> aliases;  // in the order given
    std::string actor, stored_at;
    audit::Prepared entry;
  };
  Result<PreparedProduct> PrepareProduct(std::string_view actor, const NewProduct& p,
                                         std::string_view category_name) const;
  Result<void> WriteProductTx(db::Conn& tx, const PreparedProduct& p) const;
  // The rows of many prepared products in few statements, for a caller that
  // writes their audit entries itself: the products, their aliases, their
  // variants and their units, each table in the order given. A variant is
  // written with the stock figures its Variant holds (none for a new one,
  // or those of the opening the caller books with it), where WriteProductTx
  // always writes none. A failure does not say which product was refused:
  // WriteProductTx, one at a time, does.
  Result<void> WriteProductRowsTx(db::Conn& tx, std::span<const PreparedProduct* const> products) const;
  // Replaces name, category, negative-stock flag, active flag and aliases;
  // a category deactivated after it was given stays while it is unchanged.
  Result<Product> UpdateProduct(std::string_view actor, std::string_view id, const ProductUpdate& u) const;
  // Inactive variants and units included.
  Result<Product> GetProductTx(db::Conn& tx, std::string_view id) const;
  // Ordered by name. `search` matches the product's name, its aliases and
  // its variants' names and SKUs; inactive variants and units are loaded
  // (and searched) only with `include_inactive`.
  Result<std::vector<Product>> ListProducts(std::string_view search, std::string_view category_id,
                                            bool include_inactive) const;

  // --- variants and units
  Result<Variant> AddVariant(std::string_view actor, std::string_view product_id, const NewVariant& v) const;
  Result<Variant> UpdateVariant(std::string_view actor, std::string_view variant_id,
                                const VariantUpdate& v) const;
  // A default unit demotes the variant's current default.
  Result<SellUnit> AddUnit(std::string_view actor, std::string_view variant_id, const NewUnit& u) const;
  // The default moves only by making another unit the default: the current
  // one cannot be un-defaulted or deactivated directly.
  Result<SellUnit> UpdateUnit(std::string_view actor, std::string_view unit_id, const UnitUpdate& u) const;
  // Copies the source's active units whose names the target lacks, never as
  // the default; gives those created, possibly none.
  Result<std::vector<SellUnit>> CopyUnits(std::string_view actor, std::string_view target_variant_id,
                                          std::string_view source_variant_id) const;
};

}  // namespace tavro::catalogue
