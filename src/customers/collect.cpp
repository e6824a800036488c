// Collections: money a customer pays on account, and their voids. Each is
// one immediate transaction, so the balance read before the insert cannot
// change under it, and nothing of a refused request remains (no receipt
// number, allocation, audit entry or stored key).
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
#include "receiptno/receiptno.hpp"
#include "text/text.hpp"

namespace tavro::customers {
namespace {

using nlohmann::ordered_json;
using users::Role;

// The match is exact, and "credit" is left out: it is a payment method of sales, not money
// received.
bool moneyMethod(std::string_view m) { return m == "cash" || m == "momo" || m == "bank"; }

// The input with its MoMo reference trimmed, or the first thing wrong.
Result<NewCollection> validateCollection(const NewCollection& in) {
  NewCollection n = in;
  if (!moneyMethod(n.method)) return Fail(ErrInvalidMethod());
  if (n.amount_pesewas < 1) return Fail(ErrInvalidAmount());
  // Trimming comes before the check for empty, so a reference of blanks counts as none and is
  // accepted with cash or bank too.
  n.momo_ref = text::Trim(n.momo_ref);
  // A reference that is left may only go with momo, and its length is measured after trimming.
  if (!n.momo_ref.empty() &&
      (n.method != "momo" || text::Length(n.momo_ref) > kMomoRefMax || text::HasControl(n.momo_ref)))
    return Fail(ErrInvalidMomoRef());
  if (n.allocations.size() > kMaxAllocations) return Fail(ErrTooManyAllocations());
  // Only the size of each part is checked here. Whether the parts fit their sales and the payment
  // needs the database and is left to ApplyManualTx.
  for (const ManualAllocation& a : n.allocations)
    if (a.amount_pesewas < 1) return Fail(ErrInvalidPartAmount());
  return n;
}

ordered_json allocationsJSON(const std::vector<AllocationView>& list) {
  // The reply's own encoding of its allocations.
  Collection c;
  // Only this field is filled and only its key is taken out, so the unset fields never reach the
  // audit entry.
  c.allocations = list;
  return ToJSON(c)["allocations"];
}

}  // namespace

// Makes two queries, and a third for an old row without a stored balance, so callers pass a
// connection inside a snapshot or transaction to have them agree. A payment that belongs to a sale
// is reported as not found.
Result<CollectionWithCreator> GetCollectionWithCreatorTx(db::Conn& c, std::string_view id) {
  auto row = TRY_WRAP(
      c.QueryRow(
          "SELECT p.id, p.customer_id, k.name, p.method, COALESCE(p.momo_ref, ''), COALESCE(p.receipt_no, "
          "''), "
          "COALESCE(p.business_date, ''), p.amount_pesewas, p.voided_at IS NOT NULL, COALESCE(p.void_reason, "
          "''), "
          "p.created_at, COALESCE(u.name, ''), p.balance_after_pesewas, COALESCE(p.created_by, '') "
          "FROM payment p JOIN customer k ON k.id = p.customer_id LEFT JOIN user u ON u.id = p.created_by "
          "WHERE p.id = ? AND p.sale_id IS NULL",
          {id}),
      "load collection");
  if (!row) return Fail(ErrCollectionNotFound());
  const db::Row& r = *row;
  CollectionWithCreator out;
  Collection& col = out.collection;
  col.id = r.Text(0);
  col.customer_id = r.Text(1);
  col.customer_name = r.Text(2);
  col.method = r.Text(3);
  col.momo_ref = r.Text(4);
  col.receipt_no = r.Text(5);
  col.business_date = r.Text(6);
  col.amount_pesewas = r.Int(7);
  col.voided = r.Bool(8);
  col.void_reason = r.Text(9);
  auto at = TRY_WRAP(db::ParseTime(r.Text(10)), "load collection");
  col.created_at = at;
  col.created_by_name = r.Text(11);
  // Prefers the balance stored when the collection was posted. A row without one gets the
  // customer's balance as of now, which later sales and collections may have changed.
  if (auto after = r.OptInt(12))
    col.balance_after_pesewas = *after;
  else
    col.balance_after_pesewas = TRY(BalanceTx(c, col.customer_id));
  out.created_by = r.Text(13);

  // Reversed allocations are listed too, with their flag. The rowid breaks ties, since allocations
  // made in one request share a creation time.
  auto rows = TRY_WRAP(
      c.Query("SELECT a.sale_id, s.receipt_no, s.business_date, a.amount_pesewas, a.reversed_at IS NOT NULL "
              "FROM payment_allocation a JOIN sale s ON s.id = a.sale_id WHERE a.payment_id = ? "
              "ORDER BY a.created_at, a.rowid",
              {id}),
      "load allocations");
  col.allocations.reserve(rows.size());
  for (const db::Row& a : rows)
    col.allocations.push_back(AllocationView{a.Text(0), a.Text(1), a.Text(2), a.Int(3), a.Bool(4)});
  return out;
}

Result<CollectionWithCreator> Service::GetCollection(std::string_view id) const {
  return db::WithSnapshot(pool, [&](db::Conn& c) { return GetCollectionWithCreatorTx(c, id); });
}

Result<Posted<Collection>> Service::ReceivePayment(const users::User& actor, std::string_view customer_id,
                                                   const NewCollection& in, std::string_view key,
                                                   std::string_view hash) const {
  // Checked before the transaction starts, so a request without a usable key never opens one.
  if (!idem::ValidKey(key)) return Fail(idem::ErrKeyRequired());
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Posted<Collection>> {
    // The lookup comes before all other checks, so a repeated request gets its first reply back
    // even if the day has since been closed or the balance has dropped to 0. The `true` marks it
    // as a replay.
    if (auto stored = TRY(idem::LookupTx(tx, key, actor.id, hash)))
      return Posted<Collection>{TRY(CollectionFromJSON(stored->body)), true};

    // One instant serves the whole request, so the business date, the payment row, the
    // allocations, the audit entry and the stored key cannot fall on different sides of midnight.
    const Instant now = clock.Now();
    const std::string date = cashup::LocalDate(now);
    TRY(cashup::EnsureOpenTx(tx, date));
    const NewCollection n = TRY(validateCollection(in));

    auto row = TRY_WRAP(tx.QueryRow("SELECT name, active FROM customer WHERE id = ?", {customer_id}),
                        "load customer");
    if (!row) return Fail(ErrCustomerNotFound());
    const std::string name = (row)->Text(0);
    if (!(row)->Bool(1)) return Fail(ErrCustomerInactive());
    const std::int64_t balance = TRY(BalanceTx(tx, customer_id));
    // A customer at 0 or in credit has nothing to pay. Together with the next check this keeps a
    // collection from pushing the balance below 0: with 5000 owed, 5000 is accepted and 5001
    // refused.
    if (balance <= 0) return Fail(ErrNothingOwed());
    if (n.amount_pesewas > balance) return Fail(ExceedsBalance(name, balance));

    const std::string receipt_no = TRY(receiptno::NextTx(tx, date));
    const std::string pid = id::New();
    // The balance after the payment can be stored before anything is allocated, because the
    // balance is computed from sales, collections and pay-backs and never from allocations.
    TRY_WRAP(tx.Exec("INSERT INTO payment (id, customer_id, method, amount_pesewas, momo_ref, business_date, "
                     "receipt_no, "
                     "balance_after_pesewas, created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {pid, customer_id, n.method, n.amount_pesewas, db::NullString(n.momo_ref), date,
                      receipt_no, balance - n.amount_pesewas, db::FormatTime(now), db::NullString(actor.id)}),
             "insert collection");

    // The hand-chosen parts go first, as the automatic run after it would otherwise use up the
    // money. With 10000 paid and 3000 chosen for one sale, only the other 7000 is spread oldest
    // first. The payment row must already exist for both.
    TRY(ApplyManualTx(tx, actor.id, customer_id, pid, n.amount_pesewas, n.allocations, now));
    TRY(ApplyUnallocatedTx(tx, actor.id, customer_id, now));

    // Read back from the database so that the reply and the audit entry show the allocations
    // actually made by both steps.
    Collection col = TRY(GetCollectionWithCreatorTx(tx, pid)).collection;
    const ordered_json after{{"customer_id", customer_id},
                             {"receipt_no", receipt_no},
                             {"method", n.method},
                             {"amount_pesewas", n.amount_pesewas},
                             {"allocations", allocationsJSON(col.allocations)},
                             {"balance_after_pesewas", col.balance_after_pesewas}};
    TRY(audit::Record(tx, {.user_id = actor.id,
                           .action = "collection.create",
                           .entity = "payment",
                           .entity_id = pid,
                           .after = &after,
                           .at = now}));
    // Stores the encoded reply in the same transaction as the payment, so a key is on record only
    // if its collection is. It has to come before `col` is moved from below.
    TRY(idem::StoreTx(tx, key, actor.id, 201, hash, httpx::EncodeJSON(ToJSON(col)), now));
    return Posted<Collection>{std::move(col), false};
  });
}

Result<Collection> Service::VoidCollection(std::string_view id, const users::User& actor,
                                           std::string_view reason_in) const {
  const bool manager = actor.role == Role::Manager;
  // Only an owner or a manager with a user id may void. This and the reason are checked before the
  // transaction starts.
  if (actor.id.empty() || (actor.role != Role::Owner && !manager)) return Fail(ErrVoidPaymentForbidden());
  const std::string reason =
      TRY(audit::CheckReason(reason_in, kVoidReasonMax, audit::ErrVoidReasonRequired(), ErrReasonTooLong()));

  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Collection> {
    // The void belongs to today's business day, so that is the day that must be open, whatever day
    // the collection was taken.
    const Instant now = clock.Now();
    const std::string today = cashup::LocalDate(now);
    TRY(cashup::EnsureOpenTx(tx, today));

    auto row = TRY_WRAP(tx.QueryRow("SELECT customer_id, business_date, voided_at IS NOT NULL FROM payment "
                                    "WHERE id = ? AND customer_id IS NOT NULL AND sale_id IS NULL",
                                    {id}),
                        "load collection");
    if (!row) return Fail(ErrCollectionNotFound());
    const std::string customer_id = (row)->Text(0);
    // A collection without a business date is never today's.
    if (manager && (row)->OptText(1) != today) return Fail(ErrVoidWindow());
    // Comes after the manager's date check, so a manager asking about an older voided collection
    // is told about the window and not that it is voided.
    if ((row)->Bool(2)) return Fail(ErrAlreadyVoided());
    // Money from this collection that was already handed back blocks the void. If 300 of 1000 had
    // been paid back, voiding would cancel all 1000 and leave the 300 counted against nothing.
    auto paid_back =
        TRY_WRAP(tx.QueryRow("SELECT 1 FROM refund_allocation WHERE payment_id = ? LIMIT 1", {id}),
                 "load refund allocations");
    if (paid_back) return Fail(ErrCollectionPaidBack());

    // Records the void under today's date and leaves the collection's own business date as it was.
    // The condition on voided_at means a row is voided at most once, and a count of 0 gives the
    // same error as the check above.
    auto up = TRY_WRAP(
        tx.Exec("UPDATE payment SET voided_at = ?, voided_by = ?, void_reason = ?, void_business_date = ? "
                "WHERE id = ? AND voided_at IS NULL",
                {db::FormatTime(now), db::NullString(actor.id), reason, today, id}),
        "void collection");
    if (up == 0) return Fail(ErrAlreadyVoided());

    // The sales this collection paid are open again; other free money of the
    // customer settles them, oldest first.
    TRY(ReverseAllocationsTx(tx, actor.id, AllocationsOf::Collection, id, now));
    // Has to follow the reversal, which is what opens the sales again for other money to settle.
    TRY(ApplyUnallocatedTx(tx, actor.id, customer_id, now));

    Collection col = TRY(GetCollectionWithCreatorTx(tx, id)).collection;
    // Replaces the balance stored at posting with the one after the void. If a collection of 3000
    // had brought 11000 down to 8000, the stored value is 8000 and the reply must say 11000.
    col.balance_after_pesewas = TRY(BalanceTx(tx, customer_id));
    const ordered_json before{{"voided", false}};
    const ordered_json after{{"voided", true},
                             {"reason", reason},
                             {"amount_pesewas", col.amount_pesewas},
                             {"balance_after_pesewas", col.balance_after_pesewas}};
    TRY(audit::Record(tx, {.user_id = actor.id,
                           .action = "collection.void",
                           .entity = "payment",
                           .entity_id = id,
                           .before = &before,
                           .after = &after,
                           .at = now}));
    // Runs once the void is in the balance. Its result goes into the reply only; the audit entry
    // above is already written without it.
    col.reactivated = TRY(ReactivateIfOwedTx(tx, actor.id, customer_id, now)).reactivated;
    return col;
  });
}

}  // namespace tavro::customers
