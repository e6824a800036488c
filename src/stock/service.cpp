// Opening stock and hand adjustments: RecordTx with the rules and audit
// entries of people entering stock by hand.
#include <chrono>
#include <nlohmann/json.hpp>

#include "db/rows.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "qty/qty.hpp"
#include "stock/audit_entry.hpp"
#include "stock/book.hpp"
#include "stock/costing.hpp"
#include "stock/errors.hpp"
#include "stock/stock.hpp"
#include "text/text.hpp"

namespace tavro::stock {

namespace {

// In thousandths, so one million base units; it bounds an opening and a counted quantity. For the
// other adjustments the upper bound is left to RecordTx.
constexpr std::int64_t kMaxQtyMilli = 1'000'000'000;
constexpr std::int64_t kMaxCostPesewas = 1'000'000'000;
// Counted in characters, not bytes: 200 characters of three bytes each still pass.
constexpr std::size_t kMaxReason = 200;

// The match is exact, so "Add" is not a known kind.
bool knownKind(std::string_view k) { return k == kAdd || k == kRemove || k == kDamageKind || k == kCount; }

}  // namespace

// Runs inside the caller's transaction, so the movement and its audit entry belong to whatever
// else the caller writes there. Quantity is checked before cost, and both before the first query.
Result<Movement> Service::OpeningTx(db::Conn& tx, std::string_view actor_id, std::string_view variant_id,
                                    std::int64_t qty_milli, std::int64_t cost_pesewas_per_base) const {
  if (qty_milli < 1 || qty_milli > kMaxQtyMilli) return Fail(ErrInvalidQuantity());
  if (cost_pesewas_per_base < 0 || cost_pesewas_per_base > kMaxCostPesewas) return Fail(ErrInvalidCost());
  // A movement of any type blocks an opening, even a sale. An unknown variant has no movements and
  // passes here; RecordTx then refuses it.
  auto exists = TRY(tx.QueryRow("SELECT 1 FROM stock_movement WHERE variant_id = ? LIMIT 1", {variant_id}));
  if (exists) return Fail(ErrOpeningExists());

  MovementInput in;
  in.variant_id = std::string(variant_id);
  in.qty_milli = qty_milli;
  in.type = std::string(kOpening);
  in.cost_pesewas_per_base = cost_pesewas_per_base;
  Movement m = TRY(RecordTx(tx, actor_id, in));

  nlohmann::ordered_json after;
  after["qty_milli"] = qty_milli;
  after["cost_pesewas_per_base"] = cost_pesewas_per_base;
  // The entry takes the movement's own time, so the two rows carry the same instant.
  TRY(detail::AuditTx(tx, actor_id, "stock.opening", "variant", variant_id, after, m.created_at));
  return m;
}

// Does the work of OpeningTx without a connection, leaving only the writes to be done later. It
// does not look for earlier movements, so it holds only for a variant that has none.
Result<Service::PreparedOpening> Service::PrepareOpening(std::string_view actor_id,
                                                         std::string_view variant_id,
                                                         std::string_view base_unit, std::int64_t qty_milli,
                                                         std::int64_t cost_pesewas_per_base) const {
  // OpeningTx's and RecordTx's checks that can fail for a new variant, in
  // their order.
  if (qty_milli < 1 || qty_milli > kMaxQtyMilli) return Fail(ErrInvalidQuantity());
  if (cost_pesewas_per_base < 0 || cost_pesewas_per_base > kMaxCostPesewas) return Fail(ErrInvalidCost());
  // Pieces cannot be split: 2,500 thousandths, or 2.5 pieces, is refused, while 2,500 of a kg
  // product passes.
  if (base_unit == "piece") TRY(qty::RequireWhole(qty_milli));
  // Starts from nothing on hand and no cost, as the variant is new. An empty result means the
  // amount does not fit.
  const auto avg = WeightedAvg(0, 0, qty_milli, cost_pesewas_per_base);
  if (!avg) return Fail(ErrAmountTooLarge());

  PreparedOpening o;
  Movement& m = o.movement;
  m.id = id::New();
  m.variant_id = std::string(variant_id);
  m.qty_milli = qty_milli;
  m.type = std::string(kOpening);
  m.cost_pesewas_per_base = cost_pesewas_per_base;
  // Cut to whole microseconds once, here; the stored text and the audit entry below both derive
  // from this value.
  m.created_at = std::chrono::floor<std::chrono::microseconds>(clock.Now());
  if (!actor_id.empty()) m.created_by = std::string(actor_id);
  // With no earlier movements, the balance is the opening quantity itself.
  m.balance_after_milli = qty_milli;
  o.created_at = db::FormatTime(m.created_at);
  o.avg_cost_pesewas_per_base = *avg;

  nlohmann::ordered_json after;
  after["qty_milli"] = qty_milli;
  after["cost_pesewas_per_base"] = cost_pesewas_per_base;
  o.entry = TRY(audit::Prepare({.user_id = actor_id,
                                .action = "stock.opening",
                                .entity = "variant",
                                .entity_id = variant_id,
                                .after = &after,
                                .at = m.created_at}));
  return o;
}

// Writes what PrepareOpening built, with no checks of its own. It must run in the transaction that
// holds the new variant.
Result<void> Service::WriteOpeningTx(db::Conn& tx, const PreparedOpening& o) const {
  TRY(detail::BookTx(tx, o.movement, o.created_at, o.avg_cost_pesewas_per_base));
  return audit::WriteTx(tx, o.entry);
}

// Writes the ledger rows of many openings together, and nothing else: the prepared average and
// audit entry of each opening are not written here.
Result<void> Service::WriteOpeningMovementsTx(db::Conn& tx,
                                              std::span<const PreparedOpening* const> openings) const {
  std::vector<db::Arg> args;
  args.reserve(openings.size() * 5);
  for (const PreparedOpening* o : openings) {
    const Movement& m = o->movement;
    // The values must follow the placeholders below in order; the type is a constant in the SQL. A
    // missing actor is passed as an empty text for NullString.
    args.insert(args.end(), {m.id, m.variant_id, m.qty_milli, m.cost_pesewas_per_base, o->created_at,
                             db::NullString(m.created_by ? std::string_view(*m.created_by) : "")});
  }
  TRY_WRAP(
      db::InsertRows(tx,
                     "INSERT INTO stock_movement (id, variant_id, qty_milli, type, cost_pesewas_per_base, "
                     "created_at, created_by) VALUES ",
                     "(?, ?, ?, 'opening', ?, ?, ?)", args),
      "insert movements");
  return {};
}

Result<Movement> Service::Opening(std::string_view actor_id, std::string_view variant_id,
                                  std::int64_t qty_milli, std::int64_t cost_pesewas_per_base) const {
  return db::WithTx(pool, [&](db::Conn& tx) {
    return OpeningTx(tx, actor_id, variant_id, qty_milli, cost_pesewas_per_base);
  });
}

// Turns what a person enters into a signed movement. Reason, kind and quantity are checked in that
// order before a transaction is opened.
Result<Movement> Service::Adjust(std::string_view actor_id, const Adjustment& adj) const {
  const std::string reason =
      TRY(audit::CheckReason(adj.reason, kMaxReason, ErrReasonRequired(), ErrReasonTooLong()));
  if (!knownKind(adj.kind)) return Fail(ErrInvalidKind());
  // A count may be 0, for an empty shelf; the other kinds need a positive quantity, since the kind
  // alone gives the direction.
  if (adj.kind == kCount) {
    if (adj.qty_milli < 0 || adj.qty_milli > kMaxQtyMilli) return Fail(ErrInvalidQuantity());
  } else if (adj.qty_milli <= 0) {
    return Fail(ErrInvalidQuantity());
  }

  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Movement> {
    std::int64_t delta = adj.qty_milli;
    if (adj.kind == kCount) {
      // Read in the same transaction as the booking, so the difference is taken from the balance
      // it will change. With 7,000 on hand, a count of 9,000 books 2,000; a count of 0 books
      // -7,000.
      auto row = TRY(tx.QueryRow("SELECT on_hand_milli FROM variant WHERE id = ?", {adj.variant_id}));
      if (!row) return Fail(ErrVariantNotFound());
      const std::int64_t on_hand = row->Int(0);
      if (adj.qty_milli == on_hand) return Fail(ErrNoChange());
      // A difference too large for 64 bits is far outside what one movement
      // may carry.
      if (__builtin_sub_overflow(adj.qty_milli, on_hand, &delta)) return Fail(ErrInvalidQuantity());
    } else if (adj.kind != kAdd) {
      // Remove and damage take stock out. The quantity is known to be positive here, so negating
      // it cannot overflow.
      delta = -adj.qty_milli;
    }

    MovementInput in;
    in.variant_id = adj.variant_id;
    in.qty_milli = delta;
    in.type = std::string(adj.kind == kDamageKind ? kDamage : kAdjustment);
    in.reason = reason;
    Movement m = TRY(RecordTx(tx, actor_id, in));

    nlohmann::ordered_json after;
    after["kind"] = adj.kind;
    // The entry keeps the quantity as entered, not the signed difference: removing 1,000 is logged
    // as 1,000 and booked as -1,000.
    after["qty_milli"] = adj.qty_milli;
    after["reason"] = reason;
    after["on_hand_after"] = m.balance_after_milli;
    TRY(detail::AuditTx(tx, actor_id, "stock.adjust", "variant", adj.variant_id, after, m.created_at));
    return m;
  });
}

}  // namespace tavro::stock
