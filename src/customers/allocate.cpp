/*
 * Decides which collection money pays which credit sale and records it as rows in
 * payment_allocation. What is open on a sale or free on a collection is not stored but worked out
 * by query from the allocations not yet reversed, so inserting or reversing rows is all it takes
 * to move money. ApplyUnallocatedTx matches oldest to oldest, ApplyManualTx follows the caller's
 * choice, and ReleaseSaleTx undoes a voided sale's allocations and matches again. The functions
 * ending in Tx leave committing to the caller, so an error part way needs a rollback.
 */
#include "customers/allocate.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "customers/errors.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "money/money.hpp"

namespace tavro::customers {
namespace {

// Oldest first by business date, then creation time, then id: a receipt
// number compared as text would put -10000 before -9999.
constexpr const char* kOpenSales =
    "SELECT id, receipt_no, business_date, credit, paid FROM ("
    " SELECT s.id, s.receipt_no, s.business_date, s.created_at,"
    "  (SELECT SUM(p.amount_pesewas) FROM payment p WHERE p.sale_id = s.id AND p.method = 'credit') AS "
    "credit,"
    "  (SELECT COALESCE(SUM(a.amount_pesewas), 0) FROM payment_allocation a"
    "   WHERE a.sale_id = s.id AND a.reversed_at IS NULL) AS paid"
    " FROM sale s WHERE s.customer_id = ? AND s.status = 'completed'"
    ") WHERE credit > paid ORDER BY business_date, created_at, id";

// Free money is the amount less active allocations and pay-backs: a collection of 5000 with 3000
// allocated and 500 paid back has 1500 free. Reversed allocations are not counted, so reversing
// one frees its money at once. Payments tied to a sale and voided payments are left out.
constexpr const char* kUnallocated =
    "SELECT id, free FROM ("
    " SELECT p.id, p.created_at, p.amount_pesewas"
    "  - (SELECT COALESCE(SUM(a.amount_pesewas), 0) FROM payment_allocation a"
    "     WHERE a.payment_id = p.id AND a.reversed_at IS NULL)"
    "  - (SELECT COALESCE(SUM(r.amount_pesewas), 0) FROM refund_allocation r WHERE r.payment_id = p.id) AS "
    "free"
    " FROM payment p WHERE p.customer_id = ? AND p.sale_id IS NULL AND p.voided_at IS NULL"
    ") WHERE free > 0 ORDER BY created_at, id";

// Checks nothing itself: the caller must already have held the amount to what is free on the
// payment and open on the sale.
Result<void> insertAllocationTx(db::Conn& tx, std::string_view actor_id, std::string_view payment_id,
                                std::int64_t amount, std::string_view sale_id, Instant now) {
  TRY_WRAP(
      tx.Exec(
          "INSERT INTO payment_allocation (id, payment_id, sale_id, amount_pesewas, created_at, created_by) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {id::New(), payment_id, sale_id, amount, db::FormatTime(now), db::NullString(actor_id)}),
      "insert allocation");
  return {};
}

}  // namespace

Result<std::vector<OpenSale>> OpenSalesTx(db::Conn& tx, std::string_view customer_id) {
  // A sale without a credit payment has a NULL credit sum, the comparison with paid is then not
  // true, and the sale drops out.
  auto rows = TRY_WRAP(tx.Query(kOpenSales, {customer_id}), "open sales");
  std::vector<OpenSale> out;
  out.reserve(rows.size());
  for (const db::Row& r : rows) {
    // Columns are read by position, so the order of the outer SELECT in kOpenSales must match
    // these indexes.
    const std::int64_t credit = TRY(money::Total(r.Total(3))), paid = TRY(money::Total(r.Total(4)));
    out.push_back(OpenSale{r.Text(0), r.Text(1), r.Text(2), credit, paid, TRY(money::Sub(credit, paid))});
  }
  return out;
}

Result<std::vector<Unallocated>> UnallocatedTx(db::Conn& tx, std::string_view customer_id) {
  auto rows = TRY_WRAP(tx.Query(kUnallocated, {customer_id}), "unallocated collections");
  std::vector<Unallocated> out;
  out.reserve(rows.size());
  for (const db::Row& r : rows) out.push_back(Unallocated{r.Text(0), r.Int(1)});
  return out;
}

Result<void> ApplyUnallocatedTx(db::Conn& tx, std::string_view actor_id, std::string_view customer_id,
                                Instant now) {
  auto free = TRY(UnallocatedTx(tx, customer_id));
  if (free.empty()) return {};
  auto open = TRY(OpenSalesTx(tx, customer_id));
  // Walks both lists side by side. With 500 and 300 free against sales open for 400 and 600, it
  // allocates 400 to the first sale, then 100 and 300 to the second, which stays open for 200.
  std::size_t i = 0, j = 0;
  while (i < free.size() && j < open.size()) {
    const std::int64_t amount = std::min(free[i].free_pesewas, open[j].open_pesewas);
    TRY(insertAllocationTx(tx, actor_id, free[i].payment_id, amount, open[j].sale_id, now));
    free[i].free_pesewas -= amount;
    open[j].open_pesewas -= amount;
    // The amount is the smaller of the two, so at least one side reaches zero and the loop moves
    // on; when both do, both advance. The queries return only amounts above zero, so no empty
    // allocation is inserted.
    if (free[i].free_pesewas == 0) ++i;
    if (open[j].open_pesewas == 0) ++j;
  }
  return {};
}

// EXISTS keeps this to one row however many credit payments the sale has. It ignores what has been
// paid, so a fully paid sale still counts.
Result<bool> IsCreditSaleOfTx(db::Conn& tx, std::string_view customer_id, std::string_view sale_id) {
  auto row = TRY_WRAP(
      tx.QueryRow(
          "SELECT 1 FROM sale s WHERE s.id = ? AND s.customer_id = ? AND s.status = 'completed' AND EXISTS ("
          "SELECT 1 FROM payment p WHERE p.sale_id = s.id AND p.method = 'credit')",
          {sale_id, customer_id}),
      "load sale");
  return row.has_value();
}

Result<void> ApplyManualTx(db::Conn& tx, std::string_view actor_id, std::string_view customer_id,
                           std::string_view payment_id, std::int64_t collection_amount,
                           std::span<const ManualAllocation> parts, Instant now) {
  if (parts.empty()) return {};
  // What is still open on each sale as the parts are taken off, so parts naming the same sale
  // share it: with 1000 open, parts of 600 and 600 fail at the second, when only 400 is left.
  std::unordered_map<std::string, std::int64_t> remaining;
  for (const OpenSale& s : TRY(OpenSalesTx(tx, customer_id))) remaining.emplace(s.sale_id, s.open_pesewas);
  std::int64_t total = 0;
  for (const ManualAllocation& part : parts) {
    auto it = remaining.find(part.sale_id);
    if (it == remaining.end()) {
      // Not being in the open list can mean a sale that is not this customer's or one already
      // paid. This query tells them apart, so a paid sale gives "too large" rather than "not
      // found".
      if (!TRY(IsCreditSaleOfTx(tx, customer_id, part.sale_id))) return Fail(ErrSaleNotFound());
      it = remaining.emplace(part.sale_id, 0).first;  // fully paid
    }
    if (it->second < part.amount_pesewas) return Fail(ErrAllocationTooLarge());
    it->second -= part.amount_pesewas;
    // Each part is at most a sale's open amount, so the sum of up to the
    // fifty parts a collection may have stays far inside 64 bits.
    total += part.amount_pesewas;
  }
  // A smaller total is fine; the rest of the collection simply stays free.
  if (total > collection_amount) return Fail(ErrAllocationsTooLarge());
  // Inserting starts only after every part has passed, so a refused request leaves no allocation
  // behind.
  for (const ManualAllocation& part : parts)
    TRY(insertAllocationTx(tx, actor_id, payment_id, part.amount_pesewas, part.sale_id, now));
  return {};
}

// Rows are stamped, not deleted, which keeps the history. Since the open and free sums skip
// stamped rows, one update releases both the sale and the collection. The NULL condition also
// keeps the first stamp when this runs again.
Result<void> ReverseAllocationsTx(db::Conn& tx, std::string_view actor_id, AllocationsOf of,
                                  std::string_view id, Instant now) {
  const char* sql = of == AllocationsOf::Collection
                        ? "UPDATE payment_allocation SET reversed_at = ?, reversed_by = ? "
                          "WHERE payment_id = ? AND reversed_at IS NULL"
                        : "UPDATE payment_allocation SET reversed_at = ?, reversed_by = ? "
                          "WHERE sale_id = ? AND reversed_at IS NULL";
  TRY_WRAP(tx.Exec(sql, {db::FormatTime(now), db::NullString(actor_id), id}), "reverse allocations");
  return {};
}

Result<Released> ReleaseSaleTx(db::Conn& tx, std::string_view actor_id, std::string_view sale_id,
                               Instant now) {
  auto row =
      TRY_WRAP(tx.QueryRow("SELECT customer_id, status FROM sale WHERE id = ?", {sale_id}), "load sale");
  if (!row) return Fail(ErrSaleNotFound());
  const auto customer_id = (row)->OptText(0);
  const std::string status = (row)->Text(1);
  // Comes before the status check, so a sale without a customer succeeds whatever its status.
  if (!customer_id) return Released{false, 0};
  // The sale must already be voided: while it is still 'completed' it would appear among the open
  // sales, and the money freed below could go straight back to it.
  if (status != "voided")
    return Fail("release sale " + std::string(sale_id) + ": sale is " + status + ", not voided");
  // Reversing must come first, because the matching step sees the freed money only once these rows
  // are stamped.
  TRY(ReverseAllocationsTx(tx, actor_id, AllocationsOf::Sale, sale_id, now));
  TRY(ApplyUnallocatedTx(tx, actor_id, *customer_id, now));
  return ReactivateIfOwedTx(tx, actor_id, *customer_id, now);
}

Result<std::vector<OpenSale>> Service::OpenSales(std::string_view id) const {
  // Both queries read the same snapshot. The first tells an unknown customer, which is an error,
  // from one with nothing open, who gets an empty list.
  return db::WithSnapshot(pool, [&](db::Conn& c) -> Result<std::vector<OpenSale>> {
    auto row = TRY_WRAP(c.QueryRow("SELECT 1 FROM customer WHERE id = ?", {id}), "load customer");
    if (!row) return Fail(ErrCustomerNotFound());
    return OpenSalesTx(c, id);
  });
}

}  // namespace tavro::customers
