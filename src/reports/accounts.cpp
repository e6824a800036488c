// Debtors and creditors: the open accounts as they stand today, from the
// customer and supplier accounts' own lists.
#include "money/money.hpp"
#include "reports/internal.hpp"

namespace tavro::reports {
namespace detail {

// The payment flag is tested before the count, so an account paid today reads "0", while one never
// paid reads "Never paid" at zero days and "Never paid · 45 days" at 45. A missing count gives "No
// payments yet", whatever the flag says.
std::string DaysCell(std::optional<std::int64_t> days, bool has_last_payment) {
  if (!days) return "No payments yet";
  if (has_last_payment) return std::to_string(*days);
  if (*days == 0) return "Never paid";
  if (*days == 1) return "Never paid \u00b7 1 day";
  return "Never paid \u00b7 " + std::to_string(*days) + " days";
}

// Cells meet their headings by position alone, so the header and the row must change together. An
// absent credit limit becomes "No limit", but a limit of zero is still a limit and prints as 0.00.
csv::Table DebtorsCSV(const std::vector<customers::Customer>& list) {
  using money::Decimal;
  csv::Table t{{"name", "phone", "balance", "limit", "d0_30", "d31_60", "d61_90", "d90_plus",
                "days_since_last_payment"},
               {}};
  for (const customers::Customer& c : list)
    t.rows.push_back({csv::Text(c.name), csv::Text(c.phone), Decimal(c.balance_pesewas),
                      c.credit_limit_pesewas ? Decimal(*c.credit_limit_pesewas) : "No limit",
                      Decimal(c.aging.d0_30), Decimal(c.aging.d31_60), Decimal(c.aging.d61_90),
                      Decimal(c.aging.d90_plus),
                      DaysCell(c.days_since_last_payment, c.last_payment_at.has_value())});
  return t;
}

csv::Table CreditorsCSV(const std::vector<purchases::Supplier>& list) {
  csv::Table t{{"name", "phone", "you_owe", "days_since_last_payment"}, {}};
  for (const purchases::Supplier& s : list)
    t.rows.push_back({csv::Text(s.name), csv::Text(s.phone), money::Decimal(s.balance_pesewas),
                      DaysCell(s.days_since_last_payment, s.last_payment_at.has_value())});
  return t;
}

}  // namespace detail

Result<std::vector<customers::Customer>> Service::Debtors() const { return customers.List("", true, false); }

Result<std::vector<purchases::Supplier>> Service::Creditors() const {
  // The supplier accounts can be null. Failing here keeps that case apart from an empty list,
  // which would read as nobody being owed.
  if (!suppliers) return Fail("creditors: no supplier accounts");
  // Active suppliers owed money, largest balance first.
  return suppliers->ListSuppliers("", true, false);
}

}  // namespace tavro::reports
