// Voiding a sale: one immediate transaction that puts the stock back,
// releases the customer's credit, refunds the money per method on the day
// of the void and audits it. A refused void leaves nothing behind.
#include <array>
#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "cashup/cashup.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "money/money.hpp"
#include "sales/errors.hpp"
#include "sales/service.hpp"
#include "stock/stock.hpp"
#include "text/text.hpp"

namespace tavro::sales {

namespace {

using nlohmann::ordered_json;

struct RefundDue {
  std::string method;
  std::int64_t amount = 0;
};

// The money to give back: the sale's payments other than credit, summed per
// method, in the order cash, MoMo, bank. Credit is never paid out; releasing
// it takes it off the customer's balance instead.
Result<std::vector<RefundDue>> RefundsDueTx(db::Conn& tx, std::string_view sale_id) {
  auto rows = TRY_WRAP(tx.Query("SELECT method, SUM(amount_pesewas) FROM payment "
                                "WHERE sale_id = ? AND method <> 'credit' GROUP BY method",
                                {sale_id}),
                       "sum payments");
  std::vector<RefundDue> out;
  for (std::string_view method : std::array<std::string_view, 3>{"cash", "momo", "bank"}) {
    for (const db::Row& r : rows) {
      if (r.Text(0) != method) continue;
      const std::int64_t paid = TRY(money::Total(r.Total(1)));
      if (paid > 0) out.push_back(RefundDue{std::string(method), paid});
    }
  }
  return out;
}

}  // namespace

Result<Sale> Service::Void(std::string_view id, std::string_view reason_in, const users::User& user) const {
  const bool manager = user.role == users::Role::Manager;
  if (user.id.empty() || (user.role != users::Role::Owner && !manager)) return Fail(ErrVoidForbidden());
  const std::string reason =
      TRY(audit::CheckReason(reason_in, kVoidReasonMax, audit::ErrVoidReasonRequired(), ErrReasonTooLong()));

  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Sale> {
    // The lock that holds is the day of the void, on which the refunds are
    // dated, whatever day the sale was made.
    const Instant now = clock.Now();
    const std::string today = cashup::LocalDate(now);
    TRY(cashup::EnsureOpenTx(tx, today));

    auto row =
        TRY_WRAP(tx.QueryRow("SELECT status, business_date FROM sale WHERE id = ?", {id}), "load sale");
    if (!row) return Fail(ErrSaleNotFound());
    const std::string status = row->Text(0);
    if (manager && row->Text(1) != today) return Fail(ErrVoidWindow());
    if (status == "voided") return Fail(ErrAlreadyVoided());

    auto lines = TRY_WRAP(tx.Query("SELECT variant_id, base_qty_milli FROM sale_line WHERE sale_id = ? "
                                   "ORDER BY line_no",
                                   {id}),
                          "load sale lines");
    for (const db::Row& l : lines) {
      stock::MovementInput mv;
      mv.variant_id = l.Text(0);
      mv.qty_milli = l.Int(1);
      mv.type = std::string(stock::kSaleVoid);
      mv.ref_type = "sale";
      mv.ref_id = std::string(id);
      mv.reason = "void: " + reason;
      TRY(stock.RecordTx(tx, user.id, mv));
    }

    const std::string at = db::FormatTime(now);
    const auto changed = TRY_WRAP(tx.Exec("UPDATE sale SET status = 'voided', voided_by = ?, voided_at = ?, "
                                          "void_reason = ? WHERE id = ? AND status = 'completed'",
                                          {user.id, at, reason, id}),
                                  "void sale");
    if (changed == 0) return Fail(ErrAlreadyVoided());

    Release released;
    if (customers) {
      released = TRY(customers->ReleaseSaleTx(tx, user.id, id, now));
    } else {
      auto customer = TRY_WRAP(
          tx.QueryRow("SELECT 1 FROM sale WHERE id = ? AND customer_id IS NOT NULL", {id}), "load sale");
      if (customer) return Fail("void sale: no customer accounts to release the sale's credit");
    }

    const std::vector<RefundDue> due = TRY(RefundsDueTx(tx, id));
    ordered_json refunds = ordered_json::array();
    for (const RefundDue& r : due) {
      TRY_WRAP(tx.Exec("INSERT INTO refund (id, sale_id, method, amount_pesewas, business_date, created_at, "
                       "created_by) VALUES (?, ?, ?, ?, ?, ?, ?)",
                       {id::New(), id, r.method, r.amount, today, at, user.id}),
               "insert refund");
      refunds.push_back({{"method", r.method}, {"amount_pesewas", r.amount}});
    }

    const ordered_json before{{"status", status}};
    const ordered_json after{{"status", "voided"}, {"reason", reason}, {"refunds", std::move(refunds)}};
    TRY(audit::Record(tx, {.user_id = user.id,
                           .action = "sale.void",
                           .entity = "sale",
                           .entity_id = id,
                           .before = &before,
                           .after = &after,
                           .at = now}));

    Sale sale = TRY(GetTx(tx, id));
    if (released.reactivated) {
      sale.reactivated = true;
      sale.customer_balance_pesewas = released.balance_pesewas;
    }
    return sale;
  });
}

}  // namespace tavro::sales
