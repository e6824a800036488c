// Package stock: the append-only stock ledger and what is built on it.
//
// Every change to a variant's quantity is one row of stock_movement, booked
// by RecordTx, which also keeps the variant's two caches (on hand and
// weighted-average cost) in step. Selling, voids and purchasing call
// RecordTx inside their own transactions and rely on its checks, their order
// and its error codes.
//
//   movement.hpp  MovementInput, Movement and the movement types
//   errors.hpp    the application errors
//   report.hpp    StockReport, the answer of List
//   display.hpp   Display, BaseQty: quantities in sell units
//   handler.hpp   Handler: the stock routes
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audit/audit.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/conn.hpp"
#include "db/pool.hpp"
#include "stock/movement.hpp"
#include "stock/report.hpp"

namespace tavro::stock {

// Kinds of hand adjustment: add and remove move the given quantity, damage
// takes it away as damage, count sets the on hand to the quantity counted.
inline constexpr std::string_view kAdd = "add";
inline constexpr std::string_view kRemove = "remove";
inline constexpr std::string_view kDamageKind = "damage";
inline constexpr std::string_view kCount = "count";

struct Adjustment {
  std::string variant_id;
  std::string kind;
  // The amount to add or take away, or for count the quantity counted.
  std::int64_t qty_milli = 0;
  std::string reason;  // required
};

// A variant whose on-hand cache disagreed with its ledger.
struct Drift {
  std::string variant_id;
  std::int64_t was_milli = 0;  // the cache found
  std::int64_t now_milli = 0;  // the ledger sum written
  TAVRO_JSON_FIELDS(variant_id, was_milli, now_milli);
};

struct RebuildResult {
  std::int64_t checked = 0;
  std::vector<Drift> fixed;
  TAVRO_JSON_FIELDS(checked, fixed);
};

// The replies: the declared fields, in their order.

nlohmann::ordered_json ToJSON(const Drift& d);
nlohmann::ordered_json ToJSON(const RebuildResult& r);

// A variant's stock figures and the rules of its product, as the ledger
// checks a movement against them.
struct VariantStock {
  std::int64_t on_hand_milli = 0;
  std::int64_t avg_cost_pesewas_per_base = 0;
  std::string base_unit;
  bool allow_negative = false;
  bool active = false;  // the variant and its product
};

// What a caller of RecordTx has already read in its transaction, saving
// the ledger its own look-ups (two per line of a sale).
struct Known {
  // The actor's name as a read of the movement joins it.
  std::optional<std::string_view> actor_name;
  // The variant's row as it stands now: none of the transaction's writes
  // since it was read may have touched the variant.
  const VariantStock* variant = nullptr;
};

// Built once per start-up pass and shared by every area that touches stock.
// Functions ending in Tx run inside the caller's transaction and never begin
// or end one; the others run their own.
struct Service {
  db::Pool& pool;
  const Clock& clock;

  // Books one movement and updates the variant's caches. The checks run in a
  // fixed order, first failure wins: variant_not_found, inactive (sale_void
  // excepted), invalid_type, invalid_quantity, whole_pieces,
  // insufficient_stock, invalid_cost / amount_too_large. `actor_id` may be
  // empty for a movement made by the system.
  Result<Movement> RecordTx(db::Conn& tx, std::string_view actor_id, const MovementInput& in,
                            const Known& known = {}) const;

  // A variant's first movement: its opening stock at a cost per base unit,
  // with its audit entry. opening_exists once the variant has any movement.
  Result<Movement> OpeningTx(db::Conn& tx, std::string_view actor_id, std::string_view variant_id,
                             std::int64_t qty_milli, std::int64_t cost_pesewas_per_base) const;
  Result<Movement> Opening(std::string_view actor_id, std::string_view variant_id, std::int64_t qty_milli,
                           std::int64_t cost_pesewas_per_base) const;
  // The opening of a variant written earlier in the same transaction (so it
  // is active, has no movement and holds nothing), in two halves for a
  // caller that writes many (the import) and makes them before it takes the
  // writer: PrepareOpening makes every check OpeningTx makes of such a
  // variant, in the same order, and the movement with its audit entry;
  // WriteOpeningTx books them.
  struct PreparedOpening {
    Movement movement;
    std::string created_at;  // the movement's stored time
    std::int64_t avg_cost_pesewas_per_base = 0;
    audit::Prepared entry;
  };
  Result<PreparedOpening> PrepareOpening(std::string_view actor_id, std::string_view variant_id,
                                         std::string_view base_unit, std::int64_t qty_milli,
                                         std::int64_t cost_pesewas_per_base) const;
  Result<void> WriteOpeningTx(db::Conn& tx, const PreparedOpening& o) const;
  // The movements of many prepared openings in few statements, for new
  // variants that were written already holding what their openings leave
  // them (movement.balance_after_milli on hand, avg_cost_pesewas_per_base
  // as their average cost); the audit entries are the caller's to write.
  Result<void> WriteOpeningMovementsTx(db::Conn& tx, std::span<const PreparedOpening* const> openings) const;

  // A hand adjustment with its audit entry. The reason is checked before the
  // kind and the quantity, all before the database is touched.
  Result<Movement> Adjust(std::string_view actor_id, const Adjustment& adj) const;

  // A page of the variant's movements, newest first, each with the on hand
  // just after it counted over the whole ledger. `before` is the id of the
  // oldest movement of the previous page ("" for the first page); `limit` 0
  // means 100, a negative one 1, and at most 500 are given.
  Result<std::vector<Movement>> History(std::string_view variant_id, std::string_view before,
                                        std::int64_t limit) const;

  // Rewrites every on-hand cache that disagrees with its ledger; audited
  // only when something was fixed. Average costs are left alone.
  Result<RebuildResult> Rebuild(std::string_view actor_id) const;

  // The stock report. `search` matches product, variant, SKU and alias
  // (blank: everything); `category_id` "" is every category.
  Result<StockReport> List(std::string_view search, std::string_view category_id, bool low_only) const;
};

}  // namespace tavro::stock
