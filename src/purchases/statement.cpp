#include <string>

#include "db/tx.hpp"
#include "money/money.hpp"
#include "purchases/internal.hpp"

namespace tavro::purchases {
namespace {

// The supplier's purchases (0) and payments (1) in the order they were
// entered; a purchase comes before the payment made with it, which has the
// same entry time.
constexpr const char* kMovements =
    "SELECT created_at, 0 AS part, id, purchase_date, COALESCE(supplier_invoice_no, ''), total_pesewas, 0, "
    "0, '', "
    "'', '' FROM purchase WHERE supplier_id = ?1"
    " UNION ALL "
    "SELECT created_at, 1, id, business_date, '', 0, amount_pesewas, voided_at IS NOT NULL, "
    "COALESCE(void_reason, ''), method, COALESCE(momo_ref, '') FROM supplier_payment WHERE supplier_id = ?1"
    " ORDER BY 1, 2, 3";

}  // namespace

Result<Statement> Service::SupplierStatement(std::string_view id) const {
  // One snapshot: the supplier's balance and the entries agree, and no
  // writer waits on the statement.
  return db::WithSnapshot(pool, [&](db::Conn& c) -> Result<Statement> {
    Statement st;
    st.supplier = TRY(detail::GetTx(c, id, clock.Now()));
    auto rows = TRY_WRAP(c.Query(kMovements, {id}), "supplier statement");
    std::int64_t running = 0;
    st.entries.reserve(rows.size());
    for (const db::Row& r : rows) {
      StatementEntry e;
      e.id = r.Text(2);
      e.date = r.Text(3);
      e.ref = r.Text(4);
      e.debit_pesewas = TRY(money::Total(r.Total(5)));
      e.credit_pesewas = TRY(money::Total(r.Total(6)));
      e.voided = r.Bool(7);
      if (r.Int(1) == 0) {
        e.kind = "purchase";
        running = TRY(money::Add(running, e.debit_pesewas));
      } else if (e.voided) {
        e.kind = "payment_voided";
        e.note = r.Text(8);
      } else {
        e.kind = "payment";
        e.note = detail::MethodLabel(r.Text(9));
        if (const std::string ref = r.Text(10); !ref.empty()) e.note += " " + ref;
        running = TRY(money::Sub(running, e.credit_pesewas));
      }
      e.running_pesewas = running;
      st.entries.push_back(std::move(e));
    }
    return st;
  });
}

}  // namespace tavro::purchases
