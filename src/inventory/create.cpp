#include <unordered_map>

#include "catalogue/validate.hpp"
#include "db/tx.hpp"
#include "inventory/inventory.hpp"
#include "inventory/requests.hpp"
#include "text/text.hpp"

namespace tavro::inventory {

namespace {

// Variants are matched to their openings by name, ignoring white space runs
// and letter case, as the catalogue compares them.
std::string NameKey(std::string_view name) { return text::Lower(catalogue::NormaliseName(name)); }

}  // namespace

Result<std::string> Service::CreateTx(db::Conn& tx, std::string_view actor, const NewProduct& p) const {
  catalogue::NewProduct product{p.name, p.category_id, p.base_unit, p.allow_negative_stock, p.aliases, {}};
  product.variants.reserve(p.variants.size());
  for (const NewVariantWithOpening& v : p.variants) product.variants.push_back(v);
  const catalogue::Product created = TRY(cat.CreateProductTx(tx, actor, product));

  std::unordered_map<std::string, std::string> variant_by_key;
  for (const catalogue::Variant& v : created.variants) variant_by_key.emplace(NameKey(v.name), v.id);
  for (const NewVariantWithOpening& v : p.variants) {
    if (!v.opening || v.opening->qty_milli == 0) continue;
    auto found = variant_by_key.find(NameKey(v.name));
    if (found == variant_by_key.end()) return Fail("opening for unknown variant " + text::Quote(v.name));
    TRY(st.OpeningTx(tx, actor, found->second, v.opening->qty_milli, v.opening->cost_pesewas_per_base));
  }
  return created.id;
}

Result<catalogue::Product> Service::CreateProductTx(db::Conn& tx, std::string_view actor,
                                                    const NewProduct& p) const {
  const std::string id = TRY(CreateTx(tx, actor, p));
  return cat.GetProductTx(tx, id);
}

Result<catalogue::Product> Service::CreateProduct(std::string_view actor, const NewProduct& p) const {
  return db::WithTx(pool, [&](db::Conn& tx) { return CreateProductTx(tx, actor, p); });
}

}  // namespace tavro::inventory
