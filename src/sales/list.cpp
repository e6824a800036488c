// A business day's sales, newest first.
#include "cashup/cashup.hpp"
#include "db/time.hpp"
#include "sales/errors.hpp"
#include "sales/service.hpp"

namespace tavro::sales {

// An empty date means today, and an empty cashier id means every cashier.
Result<std::vector<SaleSummary>> Service::List(std::string_view date_in, std::string_view cashier_id) const {
  if (!date_in.empty() && !cashup::ValidDate(date_in)) return Fail(ErrInvalidDate());
  // Today is the local date of the service's own clock, not the machine's, so tests can set it.
  const std::string date = date_in.empty() ? cashup::LocalDate(clock.Now()) : std::string(date_in);
  return pool.Read([&](db::Conn& c) -> Result<std::vector<SaleSummary>> {
    auto rows = TRY_WRAP(
        c.Query(
            "SELECT s.id, s.receipt_no, s.business_date, s.cashier_id, COALESCE(u.name, ''), s.customer_id, "
            "k.name, s.status, s.total_pesewas, s.created_at, "
            "(SELECT COUNT(*) FROM sale_line l WHERE l.sale_id = s.id) "
            "FROM sale s LEFT JOIN user u ON u.id = s.cashier_id LEFT JOIN customer k ON k.id = "
            "s.customer_id "
            "WHERE s.business_date = ? AND (? = '' OR s.cashier_id = ?) "
            "ORDER BY s.created_at DESC, s.rowid DESC",
            {date, cashier_id, cashier_id}),
        "list sales");
    std::vector<SaleSummary> out;
    out.reserve(rows.size());
    // Columns are read by position, 0 to 10, so a change to the select list must be matched here.
    for (const db::Row& r : rows) {
      SaleSummary s;
      s.id = r.Text(0);
      s.receipt_no = r.Text(1);
      s.business_date = r.Text(2);
      s.cashier_id = r.Text(3);
      s.cashier_name = r.Text(4);
      // A sale without a customer leaves the name unset. One whose customer row cannot be found
      // gets an empty name instead.
      if (!r.IsNull(5)) s.customer_name = r.OptText(6).value_or("");
      s.status = r.Text(7);
      s.total_pesewas = r.Int(8);
      // One stored time that does not parse fails the whole list.
      s.created_at = TRY(db::ParseTime(r.Text(9)));
      // Counts lines, not quantities: three pieces sold on one line count as 1.
      s.item_count = r.Int(10);
      out.push_back(std::move(s));
    }
    return out;
  });
}

}  // namespace tavro::sales
