/*
 * Creates a product and books the opening stock of its variants as one unit. CreateProduct
 * supplies the transaction, CreateProductTx joins the caller's, and both go through CreateTx; an
 * error at any step is passed up.
 */
#include "db/tx.hpp"
#include "inventory/importer.hpp"
#include "inventory/inventory.hpp"
#include "inventory/requests.hpp"

namespace tavro::inventory {

Result<std::string> Service::CreateTx(db::Conn& tx, std::string_view actor, const NewProduct& p) const {
  const catalogue::Product created = TRY(cat.CreateProductTx(tx, actor, detail::ForCatalogue(p)));
  for (const NewVariantWithOpening& v : p.variants) {
    // A zero quantity counts as no opening, whatever its cost; a negative one goes on to
    // OpeningTx.
    if (!v.opening || v.opening->qty_milli == 0) continue;
    const std::string variant = TRY(detail::OpeningVariant(created, v.name));
    TRY(st.OpeningTx(tx, actor, variant, v.opening->qty_milli, v.opening->cost_pesewas_per_base));
  }
  return created.id;
}

Result<catalogue::Product> Service::CreateProductTx(db::Conn& tx, std::string_view actor,
                                                    const NewProduct& p) const {
  const std::string id = TRY(CreateTx(tx, actor, p));
  // Read after the openings, so the product shows the stock just booked.
  return cat.GetProductTx(tx, id);
}

Result<catalogue::Product> Service::CreateProduct(std::string_view actor, const NewProduct& p) const {
  return db::WithTx(pool, [&](db::Conn& tx) { return CreateProductTx(tx, actor, p); });
}

}  // namespace tavro::inventory
