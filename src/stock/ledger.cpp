// RecordTx: the one way a movement enters the ledger.
#include <chrono>
#include <limits>

#include "db/time.hpp"
#include "id/id.hpp"
#include "qty/qty.hpp"
#include "stock/book.hpp"
#include "stock/costing.hpp"
#include "stock/display.hpp"
#include "stock/errors.hpp"
#include "stock/stock.hpp"

namespace tavro::stock {

namespace {

// A million base units either way.
constexpr std::int64_t kMaxQtyMilli = 1'000'000'000;
// 10,000,000.00 cedis per base unit.
constexpr std::int64_t kMaxCostPesewas = 1'000'000'000;

// Reads through the caller's transaction, so it sees movements booked earlier in it. The columns
// fill VariantStock by position, so the two orders must stay in step. The last one is true only
// when both variant and product are active.
Result<VariantStock> loadVariant(db::Conn& tx, std::string_view variant_id) {
  auto row = TRY_WRAP(
      tx.QueryRow("SELECT v.on_hand_milli, v.avg_cost_pesewas_per_base, p.base_unit, p.allow_negative_stock, "
                  "v.active = 1 AND p.active = 1 "
                  "FROM variant v JOIN product p ON p.id = v.product_id WHERE v.id = ?",
                  {variant_id}),
      "load variant");
  if (!row) return Fail(ErrVariantNotFound());
  const db::Row& r = *row;
  return VariantStock{r.Int(0), r.Int(1), r.Text(2), r.Bool(3), r.Bool(4)};
}

// The match is exact, case included: "Sale" is unknown.
bool knownType(std::string_view t) {
  for (std::string_view k : {kOpening, kPurchase, kSale, kSaleVoid, kAdjustment, kDamage, kReturn}) {
    if (t == k) return true;
  }
  return false;
}

// These types bring their own cost and move the average. The others are booked at the current
// average.
bool setsCost(std::string_view t) { return t == kOpening || t == kPurchase; }

// The sign each type's quantity must have.
bool signMatches(std::string_view t, std::int64_t q) {
  if (t == kSale || t == kDamage) return q < 0;
  if (t == kAdjustment) return q != 0;
  return q > 0;  // opening, purchase, sale_void, return
}

}  // namespace

namespace detail {

// Checks nothing: the caller has validated the movement and worked out new_avg. Both statements
// must share one transaction, or the cached on hand stops matching the ledger's sum. The quantity
// is added to the stored value, while the average is overwritten. Empty references and actor are
// stored as NULL.
Result<void> BookTx(db::Conn& tx, const Movement& m, std::string_view created_at, std::int64_t new_avg) {
  TRY_WRAP(
      tx.Exec("INSERT INTO stock_movement (id, variant_id, qty_milli, type, ref_type, ref_id, "
              "cost_pesewas_per_base, reason, created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {m.id, m.variant_id, m.qty_milli, m.type, db::NullString(m.ref_type.value_or("")),
               db::NullString(m.ref_id.value_or("")), m.cost_pesewas_per_base, m.reason, created_at,
               db::NullString(m.created_by.value_or(""))}),
      "insert movement");
  TRY_WRAP(tx.Exec("UPDATE variant SET on_hand_milli = on_hand_milli + ?, avg_cost_pesewas_per_base = ? "
                   "WHERE id = ?",
                   {m.qty_milli, new_avg, m.variant_id}),
           "update variant stock");
  return {};
}

}  // namespace detail

// The first failing check decides the error, and nothing is written until all have passed. A
// caller that passes known.variant must keep it current: after an earlier movement in the same
// transaction, an old copy would give a wrong balance and average.
Result<Movement> Service::RecordTx(db::Conn& tx, std::string_view actor_id, const MovementInput& in,
                                   const Known& known) const {
  std::optional<VariantStock> read;
  if (!known.variant) read = TRY(loadVariant(tx, in.variant_id));
  const VariantStock& st = known.variant ? *known.variant : *read;
  // A sale_void still goes through, so a sale can be undone after its item is retired.
  if (!st.active && in.type != kSaleVoid) return Fail(ErrInactive());
  if (!knownType(in.type)) return Fail(ErrInvalidType());
  if (!signMatches(in.type, in.qty_milli) || in.qty_milli < -kMaxQtyMilli || in.qty_milli > kMaxQtyMilli) {
    return Fail(ErrInvalidQuantity());
  }
  // Whole pieces are multiples of 1'000, so 2'500 is refused.
  if (st.base_unit == "piece") TRY(qty::RequireWhole(in.qty_milli));

  // SQLite would turn an overflowing sum into a float in the cache; refuse
  // the movement instead (it takes billions of movements to get there).
  std::int64_t balance_after = 0;
  if (__builtin_add_overflow(st.on_hand_milli, in.qty_milli, &balance_after))
    return Fail(ErrAmountTooLarge());
  // Only outgoing stock is refused: adding 1'000 to -5'000 passes though the balance stays
  // negative. The message shows a negative on hand as 0.
  if (in.qty_milli < 0 && balance_after < 0 && !st.allow_negative) {
    return Fail(InsufficientStock(BaseQty(st.on_hand_milli < 0 ? 0 : st.on_hand_milli, st.base_unit)));
  }

  std::int64_t cost = st.avg_cost_pesewas_per_base;
  std::int64_t new_avg = st.avg_cost_pesewas_per_base;
  if (setsCost(in.type)) {
    if (in.cost_pesewas_per_base < 0 || in.cost_pesewas_per_base > kMaxCostPesewas) {
      return Fail(ErrInvalidCost());
    }
    // 10'000 on hand at 500 plus 5'000 at 800 gives 600. The result is empty when the sum does not
    // fit.
    const auto avg =
        WeightedAvg(st.on_hand_milli, st.avg_cost_pesewas_per_base, in.qty_milli, in.cost_pesewas_per_base);
    if (!avg) return Fail(ErrAmountTooLarge());
    cost = in.cost_pesewas_per_base;
    new_avg = *avg;
  }

  Movement m;
  m.id = id::New();
  m.variant_id = in.variant_id;
  m.qty_milli = in.qty_milli;
  m.type = in.type;
  if (!in.ref_type.empty()) m.ref_type = in.ref_type;
  if (!in.ref_id.empty()) m.ref_id = in.ref_id;
  m.cost_pesewas_per_base = cost;
  m.reason = in.reason;
  // Cut to microseconds before it is both stored and returned, so the two agree.
  m.created_at = std::chrono::floor<std::chrono::microseconds>(clock.Now());
  if (!actor_id.empty()) m.created_by = std::string(actor_id);
  m.balance_after_milli = balance_after;

  TRY(detail::BookTx(tx, m, db::FormatTime(m.created_at), new_avg));
  if (actor_id.empty()) return m;
  if (known.actor_name) {
    m.created_by_name = *known.actor_name;
  } else {
    // COALESCE around the subquery yields one row even for an unknown user, with an empty name.
    auto name = TRY_WRAP(tx.QueryRow("SELECT COALESCE((SELECT name FROM user WHERE id = ?), '')", {actor_id}),
                         "load actor name");
    if (name) m.created_by_name = name->Text(0);
  }
  return m;
}

}  // namespace tavro::stock
