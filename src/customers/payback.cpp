// Pay-backs: money handed back to a customer the shop holds money for. The
// money comes out of the customer's free collection money, oldest first,
// and is booked on today's business date; a pay-back is final.
#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "cashup/cashup.hpp"
#include "customers/collection.hpp"
#include "customers/errors.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "httpx/json.hpp"
#include "id/id.hpp"
#include "idem/idem.hpp"
#include "text/text.hpp"

namespace tavro::customers {
namespace {

using nlohmann::ordered_json;
using users::Role;

// The input with its reference and note trimmed, or the first thing wrong.
Result<NewPayBack> validatePayBack(const NewPayBack& in) {
  NewPayBack n = in;
  n.momo_ref = text::Trim(n.momo_ref);
  n.note = text::Trim(n.note);
  if (n.method != "cash" && n.method != "momo" && n.method != "bank") return Fail(ErrInvalidMethod());
  if (n.amount_pesewas < 1 || n.amount_pesewas > kPayBackMax) return Fail(ErrPayBackAmount());
  if (!n.momo_ref.empty() &&
      (n.method != "momo" || text::Length(n.momo_ref) > kMomoRefMax || text::HasControl(n.momo_ref)))
    return Fail(ErrInvalidMomoRef());
  if (text::Length(n.note) > kPayBackNoteMax) return Fail(ErrNoteTooLong());
  return n;
}

// Takes `amount` from the customer's free collection money, oldest first,
// and gives what was taken from each collection, in that order.
Result<ordered_json> allocateRefundTx(db::Conn& tx, std::string_view actor_id, std::string_view customer_id,
                                      std::int64_t amount, std::string_view payback_id, Instant now) {
  ordered_json taken = ordered_json::object();
  std::int64_t remaining = amount;
  for (const Unallocated& u : TRY(UnallocatedTx(tx, customer_id))) {
    if (remaining == 0) break;
    const std::int64_t take = std::min(remaining, u.free_pesewas);
    TRY_WRAP(
        tx.Exec(
            "INSERT INTO refund_allocation (id, customer_refund_id, payment_id, amount_pesewas, created_at, "
            "created_by) VALUES (?, ?, ?, ?, ?, ?)",
            {id::New(), payback_id, u.payment_id, take, db::FormatTime(now), db::NullString(actor_id)}),
        "insert refund allocation");
    taken[u.payment_id] = take;
    remaining -= take;
  }
  // The free money of a customer in credit is at least the credit, so this
  // means the tables disagree with each other.
  if (remaining != 0)
    return Fail("pay-back " + std::string(payback_id) + ": " + std::to_string(remaining) +
                " pesewas not covered by free collection money");
  return taken;
}

}  // namespace

Result<Posted<PayBackResult>> Service::PayBack(const users::User& actor, std::string_view customer_id,
                                               const NewPayBack& in, std::string_view key,
                                               std::string_view hash) const {
  if (actor.id.empty() || (actor.role != Role::Owner && actor.role != Role::Manager))
    return Fail(ErrPayBackForbidden());
  if (!idem::ValidKey(key)) return Fail(idem::ErrKeyRequired());
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Posted<PayBackResult>> {
    if (auto stored = TRY(idem::LookupTx(tx, key, actor.id, hash)))
      return Posted<PayBackResult>{TRY(PayBackFromJSON(stored->body)), true};

    const Instant now = clock.Now();
    const std::string date = cashup::LocalDate(now);
    TRY(cashup::EnsureOpenTx(tx, date));
    const NewPayBack n = TRY(validatePayBack(in));

    // Inactive customers are paid back too: a void may have left them in
    // credit.
    auto row =
        TRY_WRAP(tx.QueryRow("SELECT name FROM customer WHERE id = ?", {customer_id}), "load customer");
    if (!row) return Fail(ErrCustomerNotFound());
    const std::int64_t balance = TRY(BalanceTx(tx, customer_id));
    if (balance >= 0 || n.amount_pesewas > -balance) return Fail(ExceedsCredit((row)->Text(0), balance));

    const std::string rid = id::New();
    TRY_WRAP(tx.Exec("INSERT INTO customer_refund (id, customer_id, method, amount_pesewas, momo_ref, note, "
                     "business_date, "
                     "created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {rid, customer_id, n.method, n.amount_pesewas, db::NullString(n.momo_ref), n.note, date,
                      db::FormatTime(now), db::NullString(actor.id)}),
             "insert pay-back");
    ordered_json taken = TRY(allocateRefundTx(tx, actor.id, customer_id, n.amount_pesewas, rid, now));

    PayBackResult out{
        rid, std::string(customer_id), n.method, n.amount_pesewas, TRY(BalanceTx(tx, customer_id)), date};
    const ordered_json after{{"customer_id", customer_id},
                             {"method", n.method},
                             {"amount_pesewas", n.amount_pesewas},
                             {"momo_ref", n.momo_ref},
                             {"note", n.note},
                             {"business_date", date},
                             {"taken_from", std::move(taken)},
                             {"balance_after_pesewas", out.balance_after_pesewas}};
    TRY(audit::Record(tx, {.user_id = actor.id,
                           .action = "customer.payback",
                           .entity = "customer_refund",
                           .entity_id = rid,
                           .after = &after,
                           .at = now}));
    TRY(idem::StoreTx(tx, key, actor.id, 201, hash, httpx::EncodeJSON(ToJSON(out)), now));
    return Posted<PayBackResult>{std::move(out), false};
  });
}

}  // namespace tavro::customers
