/*
 * Holds small rules for the catalogue's types and writes them as JSON. The to_json overloads nest:
 * a product writes its variants, and each variant its units, through nlohmann's lookup by argument
 * type. ordered_json keeps keys in the order they are assigned, so moving a line here changes the
 * answer.
 */
#include "catalogue/model.hpp"

#include <nlohmann/json.hpp>

#include "base/instant.hpp"

namespace tavro::catalogue {

bool ValidBaseUnit(std::string_view u) { return u == "piece" || u == "kg" || u == "litre" || u == "m"; }

// Has to run before the product is converted, since to_json writes a cost whenever one is set.
void HideCosts(Product& p) {
  for (Variant& v : p.variants) v.avg_cost_pesewas_per_base.reset();
}

// "Cola" with "500ml" gives "Cola · 500ml"; with an empty variant name it stays "Cola".
std::string ItemLabel(std::string_view product_name, std::string_view variant_name) {
  std::string label(product_name);
  if (!variant_name.empty()) {
    label += " \u00B7 ";
    label += variant_name;
  }
  return label;
}

void to_json(nlohmann::ordered_json& j, const Category& c) {
  j = nlohmann::ordered_json::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["active"] = c.active;
}

void to_json(nlohmann::ordered_json& j, const SellUnit& u) {
  j = nlohmann::ordered_json::object();
  j["id"] = u.id;
  j["variant_id"] = u.variant_id;
  j["name"] = u.name;
  j["factor_milli"] = u.factor_milli;
  j["price_pesewas"] = u.price_pesewas;
  j["is_default"] = u.is_default;
  j["active"] = u.active;
}

void to_json(nlohmann::ordered_json& j, const Variant& v) {
  j = nlohmann::ordered_json::object();
  j["id"] = v.id;
  j["product_id"] = v.product_id;
  j["name"] = v.name;
  j["sku"] = v.sku ? nlohmann::ordered_json(*v.sku) : nlohmann::ordered_json(nullptr);
  j["reorder_level_milli"] = v.reorder_level_milli;
  j["on_hand_milli"] = v.on_hand_milli;
  // Tests whether a cost is present, not its value, so a cost of 0 is still written.
  if (v.avg_cost_pesewas_per_base) j["avg_cost_pesewas_per_base"] = *v.avg_cost_pesewas_per_base;
  j["has_movements"] = v.has_movements;
  j["active"] = v.active;
  // Starting from an array makes a variant without units give [] and not null.
  auto& units = j["units"] = nlohmann::ordered_json::array();
  for (const SellUnit& u : v.units) units.push_back(u);
}

void to_json(nlohmann::ordered_json& j, const Product& p) {
  j = nlohmann::ordered_json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["category_id"] = p.category_id ? nlohmann::ordered_json(*p.category_id) : nlohmann::ordered_json(nullptr);
  j["category_name"] = p.category_name;
  j["base_unit"] = p.base_unit;
  j["allow_negative_stock"] = p.allow_negative_stock;
  j["active"] = p.active;
  j["aliases"] = nlohmann::ordered_json(p.aliases);
  auto& variants = j["variants"] = nlohmann::ordered_json::array();
  for (const Variant& v : p.variants) variants.push_back(v);
  j["created_at"] = FormatJSONInstant(p.created_at);
}

}  // namespace tavro::catalogue
