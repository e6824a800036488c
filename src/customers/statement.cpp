/*
 * Builds a customer's statement from one query that brings credit sales, collections and pay-backs
 * into the same twelve columns, oldest first. The rows are then walked once, each becoming an
 * entry while a running balance is carried along. Credit sales and pay-backs raise the balance and
 * collections lower it; voided rows are listed but leave it unchanged.
 */
#include <string>

#include "customers/balance.hpp"
#include "customers/customers.hpp"
#include "db/tx.hpp"
#include "money/money.hpp"

namespace tavro::customers {
namespace {

// Every movement of the customer: sales with credit (0), collections (1)
// and pay-backs (2), in the order they happened.
constexpr const char* kMovements =
    "SELECT 0 AS part, s.created_at, s.id, s.business_date, s.receipt_no,"
    " (SELECT SUM(p.amount_pesewas) FROM payment p WHERE p.sale_id = s.id AND p.method = 'credit'), 0,"
    " s.status = 'voided', COALESCE(s.void_reason, ''), '', '', ''"
    " FROM sale s WHERE s.customer_id = ?1"
    " AND EXISTS (SELECT 1 FROM payment p WHERE p.sale_id = s.id AND p.method = 'credit')"
    " UNION ALL "
    "SELECT 1, created_at, id, COALESCE(business_date, ''), COALESCE(receipt_no, ''), 0, amount_pesewas,"
    " voided_at IS NOT NULL, COALESCE(void_reason, ''), method, COALESCE(momo_ref, ''), COALESCE(created_by, "
    "'')"
    " FROM payment WHERE customer_id = ?1 AND sale_id IS NULL"
    " UNION ALL "
    "SELECT 2, created_at, id, business_date, '', amount_pesewas, 0, 0, '', method, COALESCE(momo_ref, ''),"
    " COALESCE(created_by, '')"
    " FROM customer_refund WHERE customer_id = ?1"
    " ORDER BY 2, 1, 3";

// A method not listed here is shown as stored. The reference follows whatever the method is:
// "momo" with "123" gives "MoMo 123".
std::string methodNote(const std::string& method, const std::string& momo_ref) {
  std::string note = method == "cash"   ? "Cash"
                     : method == "momo" ? "MoMo"
                     : method == "bank" ? "Bank"
                                        : method;
  if (!momo_ref.empty()) note += " " + momo_ref;
  return note;
}

}  // namespace

Result<Statement> Service::StatementOf(std::string_view id) const {
  // One snapshot: the customer's balance and the entries agree, and no
  // writer waits on the statement.
  return db::WithSnapshot(pool, [&](db::Conn& c) -> Result<Statement> {
    Statement st;
    st.customer = TRY(detail::GetTx(c, id, clock.Now()));
    auto rows = TRY_WRAP(c.Query(kMovements, {id}), "statement");
    // A credit sale of 500, a collection of 200 and a voided sale of 300 give running balances of
    // 500, 300 and 300.
    std::int64_t running = 0;
    st.entries.reserve(rows.size());
    for (const db::Row& r : rows) {
      StatementEntry e;
      // Columns are read by position, so the three SELECTs of kMovements and the indexes below
      // must change together.
      const std::int64_t part = r.Int(0);
      e.id = r.Text(2);
      e.date = r.Text(3);
      e.ref = r.Text(4);
      e.debit_pesewas = TRY(money::Total(r.Total(5)));
      e.credit_pesewas = TRY(money::Total(r.Total(6)));
      e.voided = r.Bool(7);
      e.created_by = r.Text(11);
      if (part == 0) {
        e.kind = e.voided ? "credit_sale_voided" : "credit_sale";
        e.note = e.voided ? r.Text(8) : "";
        if (!e.voided) running = TRY(money::Add(running, e.debit_pesewas));
      } else if (part == 1) {
        e.kind = e.voided ? "payment_voided" : "payment";
        // The void reason takes the place of the method and reference.
        e.note = e.voided ? r.Text(8) : methodNote(r.Text(9), r.Text(10));
        if (!e.voided) running = TRY(money::Sub(running, e.credit_pesewas));
      } else {
        // The query gives pay-backs a constant 0 for voided, so the amount is added without a
        // check.
        e.kind = "payback";
        e.note = methodNote(r.Text(9), r.Text(10));
        running = TRY(money::Add(running, e.debit_pesewas));
      }
      e.running_pesewas = running;
      st.entries.push_back(std::move(e));
    }
    return st;
  });
}

}  // namespace tavro::customers
