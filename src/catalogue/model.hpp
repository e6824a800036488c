// What the shop sells: categories, products, their variants and the sell
// units of each variant with their prices, as the catalogue answers them and
// as requests describe them.
//
// Quantities (reorder levels, unit sizes, on hand) are thousandths of the
// product's base unit; prices and costs are whole pesewas.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"

namespace tavro::catalogue {

// A product's unit of measure, fixed at creation: exactly "piece", "kg",
// "litre" or "m", lower case, compared exactly. Quantities of a "piece"
// product are whole pieces (multiples of 1000).
using BaseUnit = std::string;
bool ValidBaseUnit(std::string_view unit);
inline bool IsPiece(std::string_view unit) { return unit == "piece"; }

struct Category {
  std::string id;
  std::string name;
  bool active = true;
};

struct SellUnit {
  std::string id;
  std::string variant_id;
  std::string name;
  std::int64_t factor_milli = 0;  // size of one unit; 1000 is one base unit
  std::int64_t price_pesewas = 0;
  bool is_default = false;
  bool active = true;
};

struct Variant {
  std::string id;
  std::string product_id;
  std::string name;  // empty for a product's one unnamed variant
  std::optional<std::string> sku;
  std::int64_t reorder_level_milli = 0;  // 0: no level
  std::int64_t on_hand_milli = 0;        // the stock ledger's cache
  // Always set when read from the store; cleared before a cashier sees it,
  // and then the JSON key is left out altogether.
  std::optional<std::int64_t> avg_cost_pesewas_per_base;
  bool has_movements = false;
  bool active = true;
  std::vector<SellUnit> units;
};

struct Product {
  std::string id;
  std::string name;
  std::optional<std::string> category_id;
  std::string category_name;  // also for an inactive category; "" for none
  BaseUnit base_unit;
  bool allow_negative_stock = false;
  bool active = true;
  std::vector<std::string> aliases;
  std::vector<Variant> variants;
  Instant created_at;
};

// Removes the cost of every variant (what a cashier may not see).
void HideCosts(Product& p);

// The product name, or the product name, " · " and the variant name when the
// variant has one: how sales, purchases and the till name an item.
std::string ItemLabel(std::string_view product_name, std::string_view variant_name);

// JSON answers, keys in the documented order; lists are never null.
void to_json(nlohmann::ordered_json& j, const Category& c);
void to_json(nlohmann::ordered_json& j, const SellUnit& u);
void to_json(nlohmann::ordered_json& j, const Variant& v);
void to_json(nlohmann::ordered_json& j, const Product& p);

}  // namespace tavro::catalogue
