/*
 * Books payments to suppliers and voids them, and holds the payment steps that other purchasing
 * operations share. Both operations check the role first and then do their work in one
 * transaction, where today's cash-up must still be open. The row is written first and then read
 * back through GetPaymentTx, so the reply and the audit entry carry the stored values and the new
 * balance. A payment also stores its encoded reply under the idempotency key, which a retry gets
 * back instead of paying twice.
 */
#include <nlohmann/json.hpp>
#include <string>

#include "audit/audit.hpp"
#include "cashup/date.hpp"
#include "cashup/lock.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "httpx/json.hpp"
#include "id/id.hpp"
#include "idem/idem.hpp"
#include "purchases/errors.hpp"
#include "purchases/internal.hpp"
#include "text/text.hpp"

namespace tavro::purchases {
namespace detail {

std::string MethodLabel(std::string_view method) {
  if (method == "cash") return "Cash";
  if (method == "momo") return "MoMo";
  if (method == "bank") return "Bank";
  // An unknown method is shown as it stands, not treated as an error.
  return std::string(method);
}

// Trims before checking, so a reference of blanks counts as none and passes for a bank payment.
// Callers must go on with the returned copy; the input keeps its blanks.
Result<NewSupplierPayment> ValidatePayment(const NewSupplierPayment& in) {
  NewSupplierPayment p = in;
  p.momo_ref = text::Trim(in.momo_ref);
  p.note = text::Trim(in.note);
  if (p.method != "bank" && p.method != "cash" && p.method != "momo") return Fail(ErrInvalidMethod());
  if (p.amount_pesewas <= 0) return Fail(ErrInvalidAmount());
  // Only momo may carry a reference, but it doesn't have to: an empty one passes for each method.
  if (!p.momo_ref.empty() &&
      (p.method != "momo" || text::Length(p.momo_ref) > kMomoRefMax || text::HasControl(p.momo_ref)))
    return Fail(ErrInvalidMomoRef());
  if (text::Length(p.note) > kNoteMax) return Fail(ErrNoteTooLong());
  return p;
}

// Checks nothing itself, so the caller must have validated the payment, the supplier and the day.
// An empty purchase id, reference or actor is stored as NULL; the note is stored even when empty.
Result<std::string> InsertPaymentTx(db::Conn& tx, std::string_view actor_id, std::string_view supplier_id,
                                    std::string_view purchase_id, const NewSupplierPayment& p, Instant at) {
  std::string pid = id::New();
  TRY_WRAP(
      tx.Exec("INSERT INTO supplier_payment (id, supplier_id, purchase_id, method, amount_pesewas, momo_ref, "
              "note, business_date, created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {pid, supplier_id, db::NullString(purchase_id), p.method, p.amount_pesewas,
               db::NullString(p.momo_ref), p.note, cashup::LocalDate(at), db::FormatTime(at),
               db::NullString(actor_id)}),
      "insert supplier payment");
  return pid;
}

// The columns are read by position, so a change to the SELECT must be matched in the reads below.
// The LEFT JOIN keeps a payment whose creator is not found, with an empty name.
Result<SupplierPayment> GetPaymentTx(db::Conn& tx, std::string_view id) {
  auto row = TRY_WRAP(
      tx.QueryRow("SELECT sp.id, sp.supplier_id, s.name, sp.purchase_id, sp.method, sp.amount_pesewas, "
                  "COALESCE(sp.momo_ref, ''), sp.note, sp.business_date, sp.voided_at IS NOT NULL, "
                  "COALESCE(sp.void_reason, ''), sp.created_at, COALESCE(u.name, '') "
                  "FROM supplier_payment sp JOIN supplier s ON s.id = sp.supplier_id "
                  "LEFT JOIN user u ON u.id = sp.created_by WHERE sp.id = ?",
                  {id}),
      "load supplier payment");
  if (!row) return Fail(ErrPaymentNotFound());
  const db::Row& r = *row;
  SupplierPayment p;
  p.id = r.Text(0);
  p.supplier_id = r.Text(1);
  p.supplier_name = r.Text(2);
  p.purchase_id = r.OptText(3);
  p.method = r.Text(4);
  p.amount_pesewas = r.Int(5);
  p.momo_ref = r.Text(6);
  p.note = r.Text(7);
  p.business_date = r.Text(8);
  p.voided = r.Bool(9);
  p.void_reason = r.Text(10);
  p.created_at = TRY(db::ParseTime(r.Text(11)));
  p.created_by_name = r.Text(12);
  // This is the balance at the time of reading, not the one just after the payment was made.
  // Within PaySupplier the two are the same.
  p.balance_after_pesewas = TRY(BalanceTx(tx, p.supplier_id));
  return p;
}

}  // namespace detail

Result<Created> Service::PaySupplier(std::string_view supplier_id, std::string_view key,
                                     std::string_view fingerprint, const users::User& actor,
                                     const NewSupplierPayment& in) const {
  TRY(detail::RequireManager(actor));
  if (!idem::ValidKey(key)) return Fail(idem::ErrKeyRequired());
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Created> {
    // Must come before the day check: a retry of a payment that went through gets its reply even
    // after the day was closed.
    if (auto stored = TRY(idem::LookupTx(tx, key, actor.id, fingerprint))) return Created{stored->body, true};
    const Instant now = clock.Now();
    // Before the input checks: any payment on a closed day is day_closed.
    TRY(cashup::EnsureOpenTx(tx, cashup::LocalDate(now)));
    const NewSupplierPayment p = TRY(detail::ValidatePayment(in));
    // Runs after the input rules, so a bad method is reported even when the supplier doesn't
    // exist.
    const std::string name = TRY(detail::ActiveSupplierTx(tx, supplier_id));
    const std::int64_t balance = TRY(BalanceTx(tx, supplier_id));
    // A balance of zero or less ends here, so the next check compares with a real debt. With 10000
    // owed, 10000 may be paid and 10001 may not.
    if (balance < 1) return Fail(ErrNothingOwed());
    if (p.amount_pesewas > balance) return Fail(ExceedsBalance(name, balance));
    const std::string pid = TRY(detail::InsertPaymentTx(tx, actor.id, supplier_id, "", p, now));
    const SupplierPayment reply = TRY(detail::GetPaymentTx(tx, pid));
    const nlohmann::ordered_json after = {{"supplier_id", supplier_id},
                                          {"method", p.method},
                                          {"amount_pesewas", p.amount_pesewas},
                                          {"momo_ref", p.momo_ref},
                                          {"note", p.note},
                                          {"balance_after_pesewas", reply.balance_after_pesewas}};
    TRY(audit::Record(tx, {.user_id = actor.id,
                           .action = "supplier_payment.create",
                           .entity = "supplier_payment",
                           .entity_id = pid,
                           .after = &after,
                           .at = now}));
    // Encoded once, and the same text is stored and returned, which keeps a replay identical. The
    // move has to stay after the store.
    std::string body = httpx::EncodeJSON(ToJSON(reply));
    TRY(idem::StoreTx(tx, key, actor.id, 201, fingerprint, body, now));
    return Created{std::move(body), false};
  });
}

// The reason is checked before the transaction opens, so a blank one is reported even for an
// unknown payment.
Result<SupplierPayment> Service::VoidSupplierPayment(std::string_view payment_id, std::string_view reason,
                                                     const users::User& actor) const {
  TRY(detail::RequireManager(actor));
  const std::string why =
      TRY(audit::CheckReason(reason, kReasonMax, audit::ErrVoidReasonRequired(), ErrReasonTooLong()));
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<SupplierPayment> {
    const Instant now = clock.Now();
    const std::string today = cashup::LocalDate(now);
    // A void is money back in the drawer today, whatever the payment's date.
    TRY(cashup::EnsureOpenTx(tx, today));
    auto row =
        TRY_WRAP(tx.QueryRow("SELECT business_date, voided_at IS NOT NULL, supplier_id FROM supplier_payment "
                             "WHERE id = ?",
                             {payment_id}),
                 "load supplier payment");
    if (!row) return Fail(ErrPaymentNotFound());
    // A manager may void only payments dated today, an owner those of earlier days too. A payment
    // of 5 March voided on 6 March is void_window for the manager. This comes before the check for
    // an earlier void, so it wins when both apply.
    if (actor.role == users::Role::Manager && (row)->Text(0) != today) return Fail(ErrVoidWindow());
    if ((row)->Bool(1)) return Fail(ErrAlreadyVoided());
    const std::string supplier_id = (row)->Text(2);
    // The condition on voided_at keeps the time and reason of a first void from being overwritten;
    // no changed row means the payment was already voided.
    const std::int64_t changed =
        TRY_WRAP(tx.Exec("UPDATE supplier_payment SET voided_at = ?, voided_by = ?, void_reason = ?, "
                         "void_business_date = ? WHERE id = ? AND voided_at IS NULL",
                         {db::FormatTime(now), db::NullString(actor.id), why, today, payment_id}),
                 "void supplier payment");
    if (changed == 0) return Fail(ErrAlreadyVoided());
    // Read after the update, so the balance has the voided amount back in it.
    SupplierPayment reply = TRY(detail::GetPaymentTx(tx, payment_id));
    const nlohmann::ordered_json before = {{"voided", false}};
    const nlohmann::ordered_json after = {{"voided", true},
                                          {"reason", why},
                                          {"amount_pesewas", reply.amount_pesewas},
                                          {"balance_after_pesewas", reply.balance_after_pesewas}};
    TRY(audit::Record(tx, {.user_id = actor.id,
                           .action = "supplier_payment.void",
                           .entity = "supplier_payment",
                           .entity_id = reply.id,
                           .before = &before,
                           .after = &after,
                           .at = now}));
    // Needs the void in place, because it goes by the new balance. A supplier paid off with 5000
    // and then deactivated owes 5000 again and is switched back on.
    reply.reactivated = TRY(detail::ReactivateIfOwedTx(tx, actor.id, supplier_id, now));
    return reply;
  });
}

}  // namespace tavro::purchases
