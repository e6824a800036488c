// Reading one sale whole: the header, then lines, payments and refunds.
#include "db/time.hpp"
#include "db/tx.hpp"
#include "sales/errors.hpp"
#include "sales/internal.hpp"
#include "sales/service.hpp"

namespace tavro::sales {

namespace {

// Fills Line by position, so the column order of the SELECT, the indexes below and the member
// order of Line must change together. A sale without lines gives an empty list, not an error.
Result<std::vector<Line>> LinesTx(db::Conn& c, std::string_view sale_id) {
  auto rows =
      TRY_WRAP(c.Query("SELECT id, line_no, variant_id, sell_unit_id, item_label, unit_name, factor_milli, "
                       "qty_milli_in_unit, base_qty_milli, unit_price_pesewas, line_discount_pesewas, "
                       "line_total_pesewas, cost_pesewas_per_base_snapshot "
                       "FROM sale_line WHERE sale_id = ? ORDER BY line_no",
                       {sale_id}),
               "load sale lines");
  std::vector<Line> out;
  out.reserve(rows.size());
  for (const db::Row& r : rows) {
    out.push_back(Line{r.Text(0), r.Int(1), r.Text(2), r.Text(3), r.Text(4), r.Text(5), r.Int(6), r.Int(7),
                       r.Int(8), r.Int(9), r.Int(10), r.Int(11), r.Int(12)});
  }
  return out;
}

// Sorted by rowid, since the query reads no line number or time to sort on; momo_ref stays absent
// when its column is null.
Result<std::vector<Payment>> PaymentsTx(db::Conn& c, std::string_view sale_id) {
  auto rows = TRY_WRAP(c.Query("SELECT id, method, amount_pesewas, momo_ref FROM payment WHERE sale_id = ? "
                               "ORDER BY rowid",
                               {sale_id}),
                       "load payments");
  std::vector<Payment> out;
  out.reserve(rows.size());
  for (const db::Row& r : rows) out.push_back(Payment{r.Text(0), r.Text(1), r.Int(2), r.OptText(3)});
  return out;
}

// The LEFT JOIN keeps a refund whose user row is not found, with an empty name; an inner join
// would drop it from the sale.
Result<std::vector<Refund>> RefundsTx(db::Conn& c, std::string_view sale_id) {
  auto rows = TRY_WRAP(c.Query("SELECT r.id, r.method, r.amount_pesewas, r.created_at, COALESCE(u.name, '') "
                               "FROM refund r LEFT JOIN user u ON u.id = r.created_by WHERE r.sale_id = ? "
                               "ORDER BY r.rowid",
                               {sale_id}),
                       "load refunds");
  std::vector<Refund> out;
  out.reserve(rows.size());
  for (const db::Row& r : rows) {
    out.push_back(Refund{r.Text(0), r.Text(1), r.Int(2), JSONTimeOrRaw(r.Text(3)), r.Text(4)});
  }
  return out;
}

}  // namespace

// Runs four queries on the caller's connection and opens no transaction itself, so the header and
// its lists are sure to agree only if the caller holds one. The joins are outer so that a sale
// without a customer or a void still comes back.
Result<Sale> GetTx(db::Conn& c, std::string_view id) {
  auto row = TRY_WRAP(
      c.QueryRow(
          "SELECT s.id, s.receipt_no, s.business_date, s.cashier_id, COALESCE(cu.name, ''), s.customer_id, "
          "COALESCE(k.name, ''), s.status, s.subtotal_pesewas, s.line_discount_pesewas, "
          "s.cart_discount_pesewas, s.total_pesewas, s.tendered_pesewas, s.change_pesewas, s.created_at, "
          "s.voided_at, vu.name, s.void_reason "
          "FROM sale s LEFT JOIN user cu ON cu.id = s.cashier_id "
          "LEFT JOIN customer k ON k.id = s.customer_id LEFT JOIN user vu ON vu.id = s.voided_by "
          "WHERE s.id = ?",
          {id}),
      "load sale");
  if (!row) return Fail(ErrSaleNotFound());
  const db::Row& r = *row;
  Sale s;
  s.id = r.Text(0);
  s.receipt_no = r.Text(1);
  s.business_date = r.Text(2);
  s.cashier_id = r.Text(3);
  s.cashier_name = r.Text(4);
  // Judged by the id, because COALESCE turns a missing name into an empty text: a sale without a
  // customer leaves both absent, while one whose customer row is not found keeps its id and an
  // empty name.
  if (!r.IsNull(5)) {
    s.customer_id = r.Text(5);
    s.customer_name = r.Text(6);
  }
  s.status = r.Text(7);
  s.subtotal_pesewas = r.Int(8);
  s.line_discount_pesewas = r.Int(9);
  s.cart_discount_pesewas = r.Int(10);
  s.total_pesewas = r.Int(11);
  s.tendered_pesewas = r.Int(12);
  s.change_pesewas = r.Int(13);
  s.created_at = TRY(db::ParseTime(r.Text(14)));
  if (!r.IsNull(15)) s.voided_at = TRY(db::ParseTime(r.Text(15)));
  // vu.name is selected without COALESCE, so a sale not voided leaves the name absent rather than
  // empty.
  s.voided_by_name = r.OptText(16);
  s.void_reason = r.OptText(17);
  s.lines = TRY(LinesTx(c, s.id));
  s.payments = TRY(PaymentsTx(c, s.id));
  s.refunds = TRY(RefundsTx(c, s.id));
  return s;
}

// The snapshot spans all four queries, so a void committed between them can't pair a header still
// completed with refunds already written.
Result<Sale> Service::Get(std::string_view id) const {
  return db::WithSnapshot(pool, [&](db::Conn& c) { return GetTx(c, id); });
}

}  // namespace tavro::sales
