// The stock report: every active variant of an active product with its
// quantity, reorder state, default unit and value, plus totals. The stock
// route and the reports' stock download read the same rows.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "httpx/fields.hpp"

namespace tavro::stock {

struct StockRow {
  std::string variant_id;
  std::string product_id;
  std::string product_name;
  std::string variant_name;        // "" for an unnamed variant
  std::string category_name;       // "" without a category
  std::string base_unit;           // "piece", "kg", "litre" or "m"
  std::int64_t on_hand_milli = 0;  // the cache; may be negative
  std::string on_hand_display;
  std::int64_t reorder_level_milli = 0;  // 0: no reorder level
  // A reorder level is set and the on hand is at or below it.
  bool low = false;
  std::string default_unit;  // the active default sell unit; "" when none
  std::int64_t default_price_pesewas = 0;
  // Costs are always filled by List; answers to staff who may not see costs
  // clear them, and absent values are left out of the JSON.
  std::optional<std::int64_t> avg_cost_pesewas_per_base;
  std::optional<std::int64_t> value_at_cost_pesewas;
  std::int64_t value_at_price_pesewas = 0;
  TAVRO_JSON_FIELDS(variant_id, product_id, product_name, variant_name, category_name, base_unit,
                    on_hand_milli, on_hand_display, reorder_level_milli, low, default_unit,
                    default_price_pesewas,
                    (avg_cost_pesewas_per_base, avg_cost_pesewas_per_base, httpx::kOmitEmpty),
                    (value_at_cost_pesewas, value_at_cost_pesewas, httpx::kOmitEmpty),
                    value_at_price_pesewas);
};

struct StockTotals {
  std::optional<std::int64_t> value_at_cost_pesewas;
  std::int64_t value_at_price_pesewas = 0;
  // Low variants of the whole catalogue, whatever the report was filtered by.
  std::int64_t low_count = 0;
  TAVRO_JSON_FIELDS((value_at_cost_pesewas, value_at_cost_pesewas, httpx::kOmitEmpty), value_at_price_pesewas,
                    low_count);
};

struct StockReport {
  std::vector<StockRow> rows;
  StockTotals totals;
  TAVRO_JSON_FIELDS(rows, totals);
};

// Clears every cost of the report (rows and totals).
void HideCosts(StockReport& report);

// The replies: the declared fields, in their order; rows is always an
// array, and cleared costs are left out.
nlohmann::ordered_json ToJSON(const StockReport& report);
// Its two parts, for an answer written row by row.
nlohmann::ordered_json ToJSON(const StockRow& row);
nlohmann::ordered_json ToJSON(const StockTotals& totals);

}  // namespace tavro::stock
