// The ledger entry: one change to a variant's quantity, never altered once
// written. Selling, voids, purchasing and the stock routes all record their
// changes as movements through Service::RecordTx (stock.hpp).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "httpx/fields.hpp"

namespace tavro::stock {

// The seven movement types the ledger accepts (the database refuses others).
// Only opening and purchase set the weighted-average cost; every other type
// records the average as it stands.
using MovementType = std::string;
inline constexpr std::string_view kOpening = "opening";
inline constexpr std::string_view kPurchase = "purchase";
inline constexpr std::string_view kSale = "sale";
inline constexpr std::string_view kSaleVoid = "sale_void";
inline constexpr std::string_view kAdjustment = "adjustment";
inline constexpr std::string_view kDamage = "damage";
inline constexpr std::string_view kReturn = "return";

// What a caller asks RecordTx to book.
struct MovementInput {
  std::string variant_id;
  // Thousandths of the product's base unit: positive in, negative out.
  std::int64_t qty_milli = 0;
  MovementType type;
  std::string ref_type;  // "sale", "purchase", ...; empty for none
  std::string ref_id;    // empty for none
  // Pesewas per base unit; read only for opening and purchase.
  std::int64_t cost_pesewas_per_base = 0;
  std::string reason;  // stored as given
};

// A recorded movement as RecordTx returns it and History lists it.
struct Movement {
  std::string id;
  std::string variant_id;
  std::int64_t qty_milli = 0;
  MovementType type;
  std::optional<std::string> ref_type;
  std::optional<std::string> ref_id;
  // The cost given (opening, purchase) or the average at the time (others).
  std::int64_t cost_pesewas_per_base = 0;
  std::string reason;
  Instant created_at;  // UTC, whole microseconds
  std::optional<std::string> created_by;
  std::string created_by_name;  // "" without an actor or for an unknown one
  std::int64_t balance_after_milli = 0;
  TAVRO_JSON_FIELDS(id, variant_id, qty_milli, type, ref_type, ref_id, cost_pesewas_per_base, reason,
                    created_at, created_by, created_by_name, balance_after_milli);
};

// The reply: the declared fields, in their order; absent references and
// actor are null.
nlohmann::ordered_json ToJSON(const Movement& m);

}  // namespace tavro::stock
