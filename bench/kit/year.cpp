/*
 * Builds a deterministic shop history inside one transaction and returns the ids later queries
 * need. The day helpers turn a day index into an instant counted back from a fixed "now", and Fill
 * spreads each kind of row over those days by scaling its row number. People, catalogue, customers
 * and suppliers go in first, because the sales, payments and movements after them pick their ids
 * out of the Shop vectors by index. Two running counters carry the rows written with the sales
 * into the later filler loops, which top the tables up to a fixed total.
 */
#include "kit/year.hpp"

#include <chrono>
#include <cstdint>

#include "cashup/date.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "kit/kit.hpp"

namespace tavro::bench::year {

// A fixed instant rather than the real clock, so that dates and day boundaries are the same on
// each run.
const Instant kNow = std::chrono::sys_days(std::chrono::year(2026) / 3 / 31) + std::chrono::hours(17);
// Counts back from the midnight that begins kNow's day: day 365 gives 2026-03-31 08:00, and day 0
// is 365 days earlier, 2025-03-31 08:00. The index isn't checked, so a negative day simply lands
// before the first one, which Shop::DayStart relies on for longer shops.
Instant DayStart(int day) {
  return std::chrono::sys_days(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(kNow))) -
         std::chrono::days(kDays - 1 - day) + std::chrono::hours(8);
}
std::string DateOf(int day) { return cashup::LocalDate(DayStart(day)); }

// Only the first year has 366 days; three years give 366 + 2 * 365 = 1,096.
int DaysOf(int years) { return kDays + 365 * (years - 1); }
int SalesOf(int years) { return kSales * years; }

// Shifts the index so that the shop's last day is always kNow's day. With three years the shift is
// 1,096 - 366 = 730, so day 1,095 becomes 365 (today) and day 0 becomes -730. The year:: prefix is
// needed because the member hides the free function of the same name.
Instant Shop::DayStart(int day) const { return year::DayStart(day - (days - kDays)); }
std::string Shop::DateOf(int day) const { return cashup::LocalDate(DayStart(day)); }

namespace {

constexpr int kVariants = 1'500;
constexpr int kCustomers = 400;
constexpr int kCashiers = 4;
constexpr int kOtherMovements = 200'000;  // besides the sales' own
constexpr int kOtherAudits = 50'000;      // besides each sale's

// A small deterministic generator, so every run fills the same shop.
struct Rand {
  // The state must never be zero: shifts and xors of zero give zero again, and each draw would
  // then be 0.
  std::uint64_t s = 88172645463325252ULL;
  std::uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Gives 0 to n - 1, so n must be above zero. Each call moves the one shared sequence on, so
  // adding, dropping or reordering a draw in Fill changes all the values drawn after it.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
};

}  // namespace

// Each TRY leaves the lambda at the first failed insert, and the Must around WithTx then ends the
// program, so a caller never receives a half-filled Shop. The ids come from id::New(), not from
// Rand, so callers should take them from the returned vectors.
Shop Fill(db::Pool& pool, int years) {
  if (years < 1) Die("a shop of " + std::to_string(years) + " years");
  Shop shop;
  shop.years = years;
  shop.days = DaysOf(years);
  shop.sales = SalesOf(years);
  const int days = shop.days, sales = shop.sales, collections = kCollections * years,
            other_movements = kOtherMovements * years, other_audits = kOtherAudits * years;
  // These hide the one-year functions of the same names. Without them, day 1,095 of a three-year
  // shop would fall 730 days after today.
  const auto DayStart = [&](int day) { return shop.DayStart(day); };
  const auto DateOf = [&](int day) { return shop.DateOf(day); };
  Rand rnd;
  Must(
      db::WithTx(
          pool,
          [&](db::Conn& c) -> Result<void> {
            // One day before the first sale, so that staff, catalogue, customers and suppliers all
            // exist before anything refers to them.
            const std::string t0 = db::FormatTime(DayStart(0) - std::chrono::days(1));
            // Runs to kCashiers inclusive: users[0] is the owner, who makes the voids and
            // adjustments below, and users[1] to users[4] are the cashiers.
            for (int i = 0; i <= kCashiers; ++i) {
              shop.users.push_back(id::New());
              TRY(c.Exec(
                  "INSERT INTO user (id, name, role, pin_hash, created_at) VALUES (?, ?, ?, 'x', ?)",
                  {shop.users.back(), "Staff " + std::to_string(i), i == 0 ? "owner" : "cashier", t0}));
            }
            for (int i = 0; i < kVariants; ++i) {
              const std::string pid = id::New(), vid = id::New(), uid = id::New();
              const std::string name = "Product " + std::to_string(i);
              TRY(c.Exec("INSERT INTO product (id, name, base_unit, created_at) VALUES (?, ?, 'piece', ?)",
                         {pid, name, t0}));
              // Every tenth variant has a reorder level. Stock on hand and average cost are drawn
              // here and not worked out from the movements inserted later, so the two need not
              // agree.
              TRY(c.Exec(
                  "INSERT INTO variant (id, product_id, name, reorder_level_milli, on_hand_milli, "
                  "avg_cost_pesewas_per_base, created_at) VALUES (?, ?, '', ?, ?, ?, ?)",
                  {vid, pid, i % 10 == 0 ? 5000 : 0, 1000 * rnd.Below(200), 100 + rnd.Below(5000), t0}));
              TRY(
                  c.Exec("INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, "
                         "is_default, created_at) "
                         "VALUES (?, ?, 'piece', 1000, ?, 1, ?)",
                         {uid, vid, 200 + rnd.Below(8000), t0}));
              // These three vectors run in parallel: one index gives a variant, its only selling
              // unit and its label, which the sale lines depend on.
              shop.variants.push_back(vid);
              shop.units.push_back(uid);
              shop.labels.push_back(name);
            }
            for (int i = 0; i < kCustomers; ++i) {
              shop.customers.push_back(id::New());
              TRY(
                  c.Exec("INSERT INTO customer (id, name, credit_limit_pesewas, created_at) VALUES (?, ?, "
                         "500000, ?)",
                         {shop.customers.back(), "Customer " + std::to_string(i), t0}));
            }
            for (int i = 0; i < 40; ++i) {
              shop.suppliers.push_back(id::New());
              TRY(c.Exec("INSERT INTO supplier (id, name, created_at) VALUES (?, ?, ?)",
                         {shop.suppliers.back(), "Supplier " + std::to_string(i), t0}));
            }

            // Count the rows written along with the sales, so that the filler loops further down
            // know where to start and stop.
            int movements = 0, audits = 0;
            for (int n = 0; n < sales; ++n) {
              // Multiplying before dividing spreads the sales evenly: 274 fall on day 0 (n = 0 to
              // 273), and n = 274 gives 100,284 / 100,000 = day 1.
              const int day = n * days / sales;
              // In a one-year shop sales / days is 273, so times step by two minutes from 08:00 to
              // 17:04 and then wrap. Sale 273 is still on day 0 but back at 08:00, so created_at
              // doesn't always rise with n.
              const Instant at = DayStart(day) + std::chrono::seconds((n % (sales / days)) * 120);
              const std::string when = db::FormatTime(at), date = DateOf(day), sid = id::New();
              const std::string& cashier = shop.users[1 + n % kCashiers];
              struct Line {
                int v;
                std::int64_t qty, price;
              } lines[kLinesPerSale];
              std::int64_t total = 0;
              // The lines are drawn before anything is inserted because the sale row needs their
              // total. Quantities are in thousandths: variant 100 with qty 2000 costs 2 * 600 =
              // 1,200. The price comes from the variant's index, not from its sell_unit row, and
              // two lines may hold the same variant.
              for (Line& l : lines) {
                l.v = rnd.Below(kVariants);
                l.qty = 1000 * (1 + rnd.Below(3));
                l.price = 500 + l.v;
                total += l.qty / 1000 * l.price;
              }
              // The two never meet: n % 100 == 7 means n % 20 == 7, so a voided sale is never on
              // credit.
              const bool credit = n % 20 == 0, voided = n % 100 == 7;
              // Credit sales have n divisible by 20, so they fall on only 20 of the 400 customers
              // (0, 20, ... 380), each with a long account.
              const std::string customer = credit ? shop.customers[n % kCustomers] : std::string();
              TRY(
                  c.Exec("INSERT INTO sale (id, receipt_no, business_date, cashier_id, subtotal_pesewas, "
                         "line_discount_pesewas, cart_discount_pesewas, total_pesewas, tendered_pesewas, "
                         "change_pesewas, "
                         "status, voided_by, voided_at, void_reason, created_at, created_by, customer_id) "
                         "VALUES (?, ?, ?, ?, ?, 0, 0, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?)",
                         {sid, "R" + std::to_string(n), date, cashier, total, total, total,
                          voided ? "voided" : "completed", voided ? db::Arg(shop.users[0]) : db::Arg(nullptr),
                          voided ? db::Arg(db::FormatTime(at + std::chrono::minutes(30))) : db::Arg(nullptr),
                          voided ? db::Arg("wrong item") : db::Arg(nullptr), when, cashier,
                          db::NullString(customer)}));
              for (int l = 0; l < kLinesPerSale; ++l) {
                const int v = lines[l].v;
                const std::int64_t qty = lines[l].qty, price = lines[l].price;
                TRY(
                    c.Exec("INSERT INTO sale_line (id, sale_id, line_no, variant_id, sell_unit_id, "
                           "item_label, unit_name, "
                           "factor_milli, qty_milli_in_unit, base_qty_milli, unit_price_pesewas, "
                           "line_discount_pesewas, "
                           "line_total_pesewas, cost_pesewas_per_base_snapshot, created_at, created_by) "
                           "VALUES (?, ?, ?, ?, ?, ?, 'piece', 1000, ?, ?, ?, 0, ?, ?, ?, ?)",
                           {id::New(), sid, l + 1, shop.variants[v], shop.units[v], shop.labels[v], qty, qty,
                            price, qty / 1000 * price, 300 + v, when, cashier}));
                // Stock leaves as a negative quantity, at the same 300 + v cost as the line's
                // snapshot. A voided sale gets no movement back.
                TRY(
                    c.Exec("INSERT INTO stock_movement (id, variant_id, qty_milli, type, ref_type, ref_id, "
                           "cost_pesewas_per_base, created_at, created_by) VALUES (?, ?, ?, 'sale', 'sale', "
                           "?, ?, ?, ?)",
                           {id::New(), shop.variants[v], -qty, sid, 300 + v, when, cashier}));
                ++movements;
              }
              TRY(
                  c.Exec("INSERT INTO payment (id, sale_id, method, amount_pesewas, created_at, created_by, "
                         "customer_id, "
                         "business_date) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                         {id::New(), sid, credit ? "credit" : (n % 3 == 0 ? "momo" : "cash"), total, when,
                          cashier, db::NullString(customer), date}));
              // The refund is the full total in cash, whatever the sale was paid with, and carries
              // the sale's own time and date rather than the voided_at of 30 minutes later.
              if (voided)
                TRY(
                    c.Exec("INSERT INTO refund (id, sale_id, method, amount_pesewas, created_at, created_by, "
                           "business_date) "
                           "VALUES (?, ?, 'cash', ?, ?, ?, ?)",
                           {id::New(), sid, total, when, shop.users[0], date}));
              TRY(c.Exec(
                  "INSERT INTO audit_log (id, user_id, action, entity, entity_id, after_json, created_at) "
                  "VALUES (?, ?, 'sale.create', 'sale', ?, '{}', ?)",
                  {id::New(), cashier, sid, when}));
              ++audits;
              // One sale in 200, 500 a year. The limit matches the customers'
              // credit_limit_pesewas, but the balance is a fixed figure, not the customer's real
              // one.
              if (credit && n % 200 == 0) {
                TRY(c.Exec(
                    "INSERT INTO audit_log (id, user_id, action, entity, entity_id, after_json, created_at) "
                    "VALUES (?, ?, 'sale.credit_override', 'sale', ?, ?, ?)",
                    {id::New(), cashier, sid,
                     "{\"approver_id\":\"" + shop.users[0] + "\",\"limit\":500000,\"balance_after\":510000}",
                     when}));
                ++audits;
              }
            }
            // Collections are payments without a sale_id, with a "C" receipt number of their own.
            // They go round all 400 customers, all at 11:00 of their day, and one in 50 is voided
            // on the day it was taken.
            for (int n = 0; n < collections; ++n) {
              const int day = n * days / collections;
              const std::string when = db::FormatTime(DayStart(day) + std::chrono::hours(3));
              const bool voided = n % 50 == 0;
              TRY(
                  c.Exec("INSERT INTO payment (id, method, amount_pesewas, created_at, created_by, "
                         "customer_id, business_date, "
                         "receipt_no, voided_at, voided_by, void_reason, void_business_date) "
                         "VALUES (?, 'cash', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {id::New(), 1000 + n % 5000, when, shop.users[1], shop.customers[n % kCustomers],
                          DateOf(day), "C" + std::to_string(n), voided ? db::Arg(when) : db::Arg(nullptr),
                          voided ? db::Arg(shop.users[0]) : db::Arg(nullptr),
                          voided ? db::Arg("bounced") : db::Arg(nullptr),
                          voided ? db::Arg(DateOf(day)) : db::Arg(nullptr)}));
            }
            // n restarts at 0 to spread these rows over the days, while movements carries on from
            // the sales' lines, so exactly other_movements rows are added.
            for (int n = 0; movements < sales * kLinesPerSale + other_movements; ++n, ++movements) {
              const int day = n * days / other_movements;
              const std::string when =
                  db::FormatTime(DayStart(day) + std::chrono::hours(2) + std::chrono::seconds(n % 600));
              // As 1,500 variants is a multiple of 20, a variant gets the same kind on each round:
              // variant 0 only adjustments, variant 1 only damage, variants 2 to 19 only
              // purchases.
              const int kind = n % 20;  // one in ten an adjustment or damage
              const char* type = kind == 0 ? "adjustment" : kind == 1 ? "damage" : "purchase";
              TRY(
                  c.Exec("INSERT INTO stock_movement (id, variant_id, qty_milli, type, "
                         "cost_pesewas_per_base, reason, "
                         "created_at, created_by) VALUES (?, ?, ?, ?, 500, ?, ?, ?)",
                         {id::New(), shop.variants[n % kVariants], kind == 1 ? -1000 : 5000, type,
                          kind < 2 ? "count" : "", when, shop.users[0]}));
            }
            // The credit overrides already counted take up part of other_audits: one year adds
            // 50,000 - 500 = 49,500 rows here. The day still divides by the full 50,000, so the
            // last row falls on day 362.
            for (int n = 0; audits < sales + other_audits; ++n, ++audits) {
              const int day = n * days / other_audits;
              TRY(c.Exec(
                  "INSERT INTO audit_log (id, user_id, action, entity, entity_id, created_at) "
                  "VALUES (?, ?, 'stock.adjust', 'variant', ?, ?)",
                  {id::New(), shop.users[0], shop.variants[n % kVariants],
                   db::FormatTime(DayStart(day) + std::chrono::hours(4) + std::chrono::seconds(n % 900))}));
            }
            for (int day = 0; day < days; ++day) {
              const std::string when = db::FormatTime(DayStart(day) + std::chrono::hours(9)),
                                date = DateOf(day);
              // Uses categories expcat-1 to expcat-6, which Fill doesn't insert. The sixth expense
              // is voided every seventh day, 53 times in the first 366 days.
              for (int e = 0; e < 6; ++e) {
                const bool voided = e == 5 && day % 7 == 0;
                TRY(c.Exec(
                    "INSERT INTO expense (id, category_id, amount_pesewas, method, expense_date, created_at, "
                    "voided_at, voided_by, void_reason, void_business_date) VALUES (?, ?, ?, 'cash', ?, ?, "
                    "?, ?, ?, ?)",
                    {id::New(), "expcat-" + std::to_string(1 + e % 9), 1000 + e * 100, date, when,
                     voided ? db::Arg(when) : db::Arg(nullptr),
                     voided ? db::Arg(shop.users[0]) : db::Arg(nullptr),
                     voided ? db::Arg("typo") : db::Arg(nullptr),
                     voided ? db::Arg(date) : db::Arg(nullptr)}));
              }
              TRY(
                  c.Exec("INSERT INTO drawing (id, amount_pesewas, method, drawing_date, created_at) VALUES "
                         "(?, 5000, 'momo', ?, ?)",
                         {id::New(), date, when}));
              // The six suppliers paid move along by one each day and wrap at 40: day 38 pays
              // suppliers 38, 39, 0, 1, 2 and 3.
              for (int p = 0; p < 6; ++p) {
                const bool voided = p == 0 && day % 5 == 0;
                TRY(
                    c.Exec("INSERT INTO supplier_payment (id, supplier_id, method, amount_pesewas, "
                           "business_date, created_at, "
                           "voided_at, voided_by, void_reason, void_business_date) VALUES (?, ?, 'bank', "
                           "10000, ?, ?, ?, ?, ?, ?)",
                           {id::New(), shop.suppliers[(day + p) % shop.suppliers.size()], date, when,
                            voided ? db::Arg(when) : db::Arg(nullptr),
                            voided ? db::Arg(shop.users[0]) : db::Arg(nullptr),
                            voided ? db::Arg("wrong") : db::Arg(nullptr),
                            voided ? db::Arg(date) : db::Arg(nullptr)}));
              }
              // Each day closes 1,000 short with fixed figures, which are not added up from that
              // day's payments.
              TRY(
                  c.Exec("INSERT INTO cash_up (id, business_date, status, expected_cash_pesewas, "
                         "counted_cash_pesewas, "
                         "created_at) VALUES (?, ?, 'closed', 100000, 99000, ?)",
                         {id::New(), date, when}));
            }
            return {};
          }),
      "fill");
  return shop;
}

}  // namespace tavro::bench::year
