#include "customers/balance.hpp"

#include <string>
#include <unordered_map>

#include "cashup/date.hpp"
#include "customers/errors.hpp"
#include "db/time.hpp"
#include "money/money.hpp"
#include "text/text.hpp"

namespace tavro::customers {
namespace detail {

// The collections are found by the customer's index: the unary plus keeps
// the sale id's index, under which every collection files as NULL, out of
// the plan (through it each balance read every collection of the shop).
// The credit of each sale is found in the index of credit payments alone,
// a small part of the payments' index, which the planner would not choose
// by itself: over years of sales each balance looks up hundreds of sales.
#define TAVRO_BALANCE_OF_C                                                          \
  "((SELECT COALESCE(SUM(p.amount_pesewas), 0) FROM sale s "                        \
  "JOIN payment p INDEXED BY payment_credit ON p.sale_id = s.id "                   \
  "WHERE s.customer_id = c.id AND s.status = 'completed' AND p.method = 'credit') " \
  "- (SELECT COALESCE(SUM(p.amount_pesewas), 0) FROM payment p "                    \
  "WHERE p.customer_id = c.id AND +p.sale_id IS NULL AND p.voided_at IS NULL) "     \
  "+ (SELECT COALESCE(SUM(r.amount_pesewas), 0) FROM customer_refund r WHERE r.customer_id = c.id))"

const char* const kBalanceOfC = TAVRO_BALANCE_OF_C;
const char* const kCustomerColumns =
    "c.id, c.name, c.phone, c.credit_limit_pesewas, c.active, c.created_at, " TAVRO_BALANCE_OF_C
    " AS balance";

#undef TAVRO_BALANCE_OF_C

namespace {

// Open credit of completed sales, summed per customer and business date
// (the aging needs no more detail). The one-customer form reads that
// customer's sales only. Each sale's credit and allocations are formed once
// (materialized): merged into the outer query, the filter on them would
// form each again.
#define TAVRO_OPEN_BY_DATE(filter)                                           \
  "WITH o AS MATERIALIZED ("                                                 \
  " SELECT s.customer_id, s.business_date,"                                  \
  "  (SELECT SUM(p.amount_pesewas) FROM payment p INDEXED BY payment_credit" \
  "   WHERE p.sale_id = s.id AND p.method = 'credit') AS credit,"            \
  "  (SELECT COALESCE(SUM(a.amount_pesewas), 0) FROM payment_allocation a"   \
  "   WHERE a.sale_id = s.id AND a.reversed_at IS NULL) AS paid"             \
  " FROM sale s WHERE s.status = 'completed' AND " filter                    \
  ") SELECT customer_id, business_date, SUM(credit - paid) FROM o"           \
  " WHERE credit > paid GROUP BY customer_id, business_date ORDER BY customer_id, business_date"

constexpr const char* kOpenByDateAll = TAVRO_OPEN_BY_DATE("s.customer_id IS NOT NULL");
constexpr const char* kOpenByDateOne = TAVRO_OPEN_BY_DATE("s.customer_id = ?");
#undef TAVRO_OPEN_BY_DATE

// The newest collection that is not voided, per customer: one look into
// the index of such collections for each customer, where ranking every
// collection of the shop took most of the debtors' time.
#define TAVRO_LAST_PAYMENT(filter)                                                                 \
  "SELECT p.customer_id, p.created_at, p.business_date FROM customer c JOIN payment p ON p.id = (" \
  " SELECT q.id FROM payment q WHERE q.customer_id = c.id AND q.sale_id IS NULL"                   \
  " AND q.voided_at IS NULL ORDER BY q.created_at DESC, q.id DESC LIMIT 1)" filter

constexpr const char* kLastPaymentAll = TAVRO_LAST_PAYMENT("");
constexpr const char* kLastPaymentOne = TAVRO_LAST_PAYMENT(" WHERE c.id = ?");
#undef TAVRO_LAST_PAYMENT

Result<void> addToBucket(Aging& a, std::int64_t days, std::int64_t open) {
  std::int64_t& bucket = days <= 30 ? a.d0_30 : days <= 60 ? a.d31_60 : days <= 90 ? a.d61_90 : a.d90_plus;
  bucket = TRY(money::Add(bucket, open));
  return {};
}

}  // namespace

Result<Customer> ScanCustomer(const db::Row& row) {
  Customer c;
  c.id = row.Text(0);
  c.name = row.Text(1);
  c.phone = row.Text(2);
  c.credit_limit_pesewas = row.OptInt(3);
  c.active = row.Bool(4);
  c.created_at = TRY(db::ParseTime(row.Text(5)));
  c.balance_pesewas = TRY(money::Total(row.Total(6)));
  return c;
}

Result<void> FillDerivedTx(db::Conn& tx, std::span<Customer> customers, Instant now) {
  if (customers.empty()) return {};
  const auto today = cashup::Today(now);
  const bool one = customers.size() == 1;
  std::unordered_map<std::string_view, Customer*> by_id;
  for (Customer& c : customers) {
    c.aging = {};
    c.last_payment_at.reset();
    c.days_since_last_payment.reset();
    by_id.emplace(c.id, &c);
  }
  std::unordered_map<std::string_view, std::string> oldest_open;

  const std::vector<db::Arg> args = one ? std::vector<db::Arg>{customers[0].id} : std::vector<db::Arg>{};
  auto open = TRY_WRAP(tx.Query(one ? kOpenByDateOne : kOpenByDateAll, args), "customer aging");
  for (const db::Row& row : open) {
    auto it = by_id.find(row.Text(0));
    if (it == by_id.end()) continue;
    const std::string date = row.Text(1);
    const std::int64_t days = TRY(cashup::DaysBetween(date, today));
    TRY(addToBucket(it->second->aging, days, TRY(money::Total(row.Total(2)))));
    oldest_open.try_emplace(it->first, date);  // rows come oldest first
  }

  auto last = TRY_WRAP(tx.Query(one ? kLastPaymentOne : kLastPaymentAll, args), "last payment");
  for (const db::Row& row : last) {
    auto it = by_id.find(row.Text(0));
    if (it == by_id.end()) continue;
    const Instant at = TRY(db::ParseTime(row.Text(1)));
    const std::string date = row.OptText(2).value_or(cashup::LocalDate(at));
    it->second->last_payment_at = at;
    it->second->days_since_last_payment = TRY(cashup::DaysBetween(date, today));
  }
  for (const auto& [id, date] : oldest_open) {
    Customer* c = by_id.at(id);
    if (!c->last_payment_at) c->days_since_last_payment = TRY(cashup::DaysBetween(date, today));
  }
  return {};
}

Result<Customer> GetTx(db::Conn& tx, std::string_view id, Instant now) {
  static const std::string sql =
      std::string("SELECT ") + kCustomerColumns + " FROM customer c WHERE c.id = ?";
  auto row = TRY_WRAP(tx.QueryRow(sql, {id}), "load customer");
  if (!row) return Fail(ErrCustomerNotFound());
  Customer c = TRY(ScanCustomer(*row));
  TRY(FillDerivedTx(tx, std::span(&c, 1), now));
  return c;
}

}  // namespace detail

Result<std::int64_t> BalanceTx(db::Conn& tx, std::string_view customer_id) {
  static const std::string sql =
      std::string("SELECT ") + detail::kBalanceOfC + " FROM customer c WHERE c.id = ?";
  auto row = TRY_WRAP(tx.QueryRow(sql, {customer_id}), "customer balance");
  if (!row) return Fail(ErrCustomerNotFound());
  return (row)->Saturated(0);
}

Result<CreditInfo> Service::CreditCheckTx(db::Conn& tx, std::string_view id) const {
  static const std::string sql = std::string("SELECT c.name, c.active, c.credit_limit_pesewas, ") +
                                 detail::kBalanceOfC + " FROM customer c WHERE c.id = ?";
  auto row = TRY_WRAP(tx.QueryRow(sql, {id}), "customer credit");
  if (!row) return Fail(ErrCustomerNotFound());
  const db::Row& r = *row;
  return CreditInfo{r.Text(0), r.Bool(1), r.OptInt(2), r.Saturated(3)};
}

}  // namespace tavro::customers
