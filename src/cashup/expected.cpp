/*
 * Works out a day's money per method from a table of sum queries. ExpectedTx runs each query for
 * the date, finds the method's Terms through Of, and stores the signed total in the field the
 * table entry names. A void is a separate entry that filters on the void's date and has the
 * opposite sign to its posting, so the original day's figure stays as it was.
 */
#include "cashup/expected.hpp"

#include "httpx/encode.hpp"
#include "money/money.hpp"

namespace tavro::cashup {
namespace {

// One term: the field it fills, its sign, and a query of (method, sum)
// grouped by method with the business date as its only parameter.
struct Term {
  // A pointer to member, so that one loop can fill a different field of Terms for each query.
  std::int64_t Terms::*field;
  int sign;
  std::string_view sql;
};

// Collections are payments of a customer with no sale.
constexpr Term kTerms[] = {
    {&Terms::sale_receipts, +1,
     "SELECT p.method, SUM(p.amount_pesewas) FROM payment p JOIN sale s ON s.id = p.sale_id "
     "WHERE p.method <> 'credit' AND s.business_date = ? GROUP BY p.method"},
    {&Terms::collections, +1,
     "SELECT method, SUM(amount_pesewas) FROM payment "
     "WHERE sale_id IS NULL AND customer_id IS NOT NULL AND business_date = ? GROUP BY method"},
    {&Terms::collection_voids, -1,
     "SELECT method, SUM(amount_pesewas) FROM payment "
     "WHERE sale_id IS NULL AND customer_id IS NOT NULL AND void_business_date = ? GROUP BY method"},
    {&Terms::refunds, -1,
     "SELECT method, SUM(amount_pesewas) FROM refund WHERE business_date = ? GROUP BY method"},
    {&Terms::supplier_payments, -1,
     "SELECT method, SUM(amount_pesewas) FROM supplier_payment WHERE business_date = ? GROUP BY method"},
    {&Terms::supplier_payment_voids, +1,
     "SELECT method, SUM(amount_pesewas) FROM supplier_payment WHERE void_business_date = ? GROUP BY method"},
    {&Terms::expenses, -1,
     "SELECT method, SUM(amount_pesewas) FROM expense WHERE expense_date = ? GROUP BY method"},
    {&Terms::expense_voids, +1,
     "SELECT method, SUM(amount_pesewas) FROM expense WHERE void_business_date = ? GROUP BY method"},
    {&Terms::drawings, -1,
     "SELECT method, SUM(amount_pesewas) FROM drawing WHERE drawing_date = ? GROUP BY method"},
    {&Terms::drawing_voids, +1,
     "SELECT method, SUM(amount_pesewas) FROM drawing WHERE void_business_date = ? GROUP BY method"},
    {&Terms::pay_backs, -1,
     "SELECT method, SUM(amount_pesewas) FROM customer_refund WHERE business_date = ? GROUP BY method"},
};

}  // namespace

// The fields already carry their signs, so this only adds: 3400 + 1000 - 400 - 250 gives 3750. A
// new field of Terms must also be listed here, or it will be missing from the total.
std::optional<std::int64_t> Terms::Expected() const {
  std::int64_t sum = 0;
  for (const std::int64_t term :
       {opening_float, sale_receipts, collections, collection_voids, refunds, supplier_payments,
        supplier_payment_voids, expenses, expense_voids, drawings, drawing_voids, pay_backs})
    if (__builtin_add_overflow(sum, term, &sum)) return std::nullopt;
  return sum;
}

Terms* ExpectedMoney::Of(std::string_view method) {
  if (method == "cash") return &cash;
  if (method == "momo") return &momo;
  if (method == "bank") return &bank;
  return nullptr;
}

Result<ExpectedMoney> ExpectedTx(db::Conn& c, std::string_view date) {
  ExpectedMoney out;
  for (const Term& term : kTerms) {
    auto rows = TRY_WRAP(c.Query(term.sql, {date}), "cash-up term");
    // Each query gives at most one row per method.
    for (const db::Row& row : rows) {
      Terms* t = out.Of(row.Text(0));
      // A method outside cash, momo and bank is skipped and does not fail the day.
      if (!t) continue;
      const std::optional<std::int64_t> sum = row.Total(1);
      // The signed total is written straight into the field: refunds of 400 with sign -1 store
      // -400. It replaces the old value and does not add to it, so no two entries of kTerms may
      // fill the same field.
      if (!sum || __builtin_mul_overflow(*sum, term.sign, &(t->*term.field)))
        return Fail(money::ErrAmountTooLarge());
    }
  }
  return out;
}

TAVRO_JSON_REPLY(Terms)
TAVRO_JSON_REPLY(ExpectedMoney)

}  // namespace tavro::cashup
