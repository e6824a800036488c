// The reports on a year of a busy shop.
//
//   reports_bench [--dir FOLDER] [--runs N] [--keep] [--analyze]
//
// Fills one shop straight into its tables (the set-up, not the thing
// measured): 366 days of 100,000 sales with 300,000 lines, 110,000 payments
// (the sales' own and the customers' collections), 500,000 stock movements
// (the sales' and purchases, adjustments and damage), 150,000 audit entries
// (each sale's, credit overrides and others), 1% of the sales voided with
// their refunds, expenses, drawings, supplier payments, 400 customers and a
// cash-up a day. Then it times, the median of N runs each (default 5, after
// one untimed run), every report over the whole 366-day range, the voids
// report over one month, and the dashboard, through the reports service;
// and for each index the reports read through, the report that needs it
// with the index dropped against the time with it, as a ratio.
//
// The shop's database never gathers the planner's statistics, so neither
// does the bench unless --analyze asks it to (after the fill).
//
// Goals: every report under one second, the dashboard under 50 ms, and the
// voids report of one month reading only that month.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "cashup/date.hpp"
#include "customers/customers.hpp"
#include "db/pool.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "kit/kit.hpp"
#include "reports/reports.hpp"
#include "stock/stock.hpp"

namespace {

using namespace tavro;
using bench::MedianMs;
using bench::Must;
using Steady = std::chrono::steady_clock;

constexpr int kDays = 366;
constexpr int kSales = 100'000;
constexpr int kLinesPerSale = 3;
constexpr int kVariants = 1'500;
constexpr int kCustomers = 400;
constexpr int kCashiers = 4;
constexpr int kCollections = 10'000;
constexpr int kOtherMovements = 200'000;  // besides the sales' own
constexpr int kOtherAudits = 50'000;      // besides each sale's

// A small deterministic generator, so every run fills the same shop.
struct Rand {
  std::uint64_t s = 88172645463325252ULL;
  std::uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
};

// The year ends at the clock's today.
const Instant kNow = std::chrono::sys_days(std::chrono::year(2026) / 3 / 31) + std::chrono::hours(17);
Instant dayStart(int day) {  // day 0 is the first of the 366
  return std::chrono::sys_days(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(kNow))) -
         std::chrono::days(kDays - 1 - day) + std::chrono::hours(8);
}
std::string dateOf(int day) { return cashup::LocalDate(dayStart(day)); }

struct Shop {
  std::vector<std::string> users, variants, units, labels, customers, suppliers;
};

void fill(db::Pool& pool, Shop& shop) {
  Rand rnd;
  Must(
      db::WithTx(
          pool,
          [&](db::Conn& c) -> Result<void> {
            const std::string t0 = db::FormatTime(dayStart(0) - std::chrono::days(1));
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
              TRY(c.Exec(
                  "INSERT INTO variant (id, product_id, name, reorder_level_milli, on_hand_milli, "
                  "avg_cost_pesewas_per_base, created_at) VALUES (?, ?, '', ?, ?, ?, ?)",
                  {vid, pid, i % 10 == 0 ? 5000 : 0, 1000 * rnd.Below(200), 100 + rnd.Below(5000), t0}));
              TRY(
                  c.Exec("INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, "
                         "is_default, created_at) "
                         "VALUES (?, ?, 'piece', 1000, ?, 1, ?)",
                         {uid, vid, 200 + rnd.Below(8000), t0}));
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

            int movements = 0, audits = 0;
            for (int n = 0; n < kSales; ++n) {
              const int day = n * kDays / kSales;
              const Instant at = dayStart(day) + std::chrono::seconds((n % (kSales / kDays)) * 120);
              const std::string when = db::FormatTime(at), date = dateOf(day), sid = id::New();
              const std::string& cashier = shop.users[1 + n % kCashiers];
              struct Line {
                int v;
                std::int64_t qty, price;
              } lines[kLinesPerSale];
              std::int64_t total = 0;
              for (Line& l : lines) {
                l.v = rnd.Below(kVariants);
                l.qty = 1000 * (1 + rnd.Below(3));
                l.price = 500 + l.v;
                total += l.qty / 1000 * l.price;
              }
              const bool credit = n % 20 == 0, voided = n % 100 == 7;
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
            for (int n = 0; n < kCollections; ++n) {
              const int day = n * kDays / kCollections;
              const std::string when = db::FormatTime(dayStart(day) + std::chrono::hours(3));
              const bool voided = n % 50 == 0;
              TRY(
                  c.Exec("INSERT INTO payment (id, method, amount_pesewas, created_at, created_by, "
                         "customer_id, business_date, "
                         "receipt_no, voided_at, voided_by, void_reason, void_business_date) "
                         "VALUES (?, 'cash', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {id::New(), 1000 + n % 5000, when, shop.users[1], shop.customers[n % kCustomers],
                          dateOf(day), "C" + std::to_string(n), voided ? db::Arg(when) : db::Arg(nullptr),
                          voided ? db::Arg(shop.users[0]) : db::Arg(nullptr),
                          voided ? db::Arg("bounced") : db::Arg(nullptr),
                          voided ? db::Arg(dateOf(day)) : db::Arg(nullptr)}));
            }
            for (int n = 0; movements < kSales * kLinesPerSale + kOtherMovements; ++n, ++movements) {
              const int day = n * kDays / kOtherMovements;
              const std::string when =
                  db::FormatTime(dayStart(day) + std::chrono::hours(2) + std::chrono::seconds(n % 600));
              const int kind = n % 20;  // one in ten an adjustment or damage
              const char* type = kind == 0 ? "adjustment" : kind == 1 ? "damage" : "purchase";
              TRY(
                  c.Exec("INSERT INTO stock_movement (id, variant_id, qty_milli, type, "
                         "cost_pesewas_per_base, reason, "
                         "created_at, created_by) VALUES (?, ?, ?, ?, 500, ?, ?, ?)",
                         {id::New(), shop.variants[n % kVariants], kind == 1 ? -1000 : 5000, type,
                          kind < 2 ? "count" : "", when, shop.users[0]}));
            }
            for (int n = 0; audits < kSales + kOtherAudits; ++n, ++audits) {
              const int day = n * kDays / kOtherAudits;
              TRY(c.Exec(
                  "INSERT INTO audit_log (id, user_id, action, entity, entity_id, created_at) "
                  "VALUES (?, ?, 'stock.adjust', 'variant', ?, ?)",
                  {id::New(), shop.users[0], shop.variants[n % kVariants],
                   db::FormatTime(dayStart(day) + std::chrono::hours(4) + std::chrono::seconds(n % 900))}));
            }
            for (int day = 0; day < kDays; ++day) {
              const std::string when = db::FormatTime(dayStart(day) + std::chrono::hours(9)),
                                date = dateOf(day);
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
              TRY(
                  c.Exec("INSERT INTO cash_up (id, business_date, status, expected_cash_pesewas, "
                         "counted_cash_pesewas, "
                         "created_at) VALUES (?, ?, 'closed', 100000, 99000, ?)",
                         {id::New(), date, when}));
            }
            return {};
          }),
      "fill");
}

// The plan of each voids query over a month, one line per step.
void printPlans(db::Pool& pool, const std::vector<std::string>& queries) {
  for (const std::string& q : queries) {
    auto rows = Must(pool.Read([&](db::Conn& c) { return c.Query("EXPLAIN QUERY PLAN " + q); }), "plan");
    std::printf("  %s\n", q.substr(0, 90).c_str());
    for (const db::Row& r : rows) std::printf("      %s\n", r.Text(3).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int runs = 5;
  bool keep = false, analyze = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
      dir = argv[++i];
    else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--keep"))
      keep = true;
    else if (!std::strcmp(argv[i], "--analyze"))
      analyze = true;
    else {
      std::fprintf(stderr, "usage: reports_bench [--dir FOLDER] [--runs N] [--keep] [--analyze]\n");
      return 2;
    }
  }
  const bool temp = dir.empty();
  if (temp) {
    char tmpl[] = "/tmp/reports-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
  }
  const std::string path = dir + "/tavro.db";
  auto pool = bench::OpenMigrated(path);

  Shop shop;
  const auto filling = Steady::now();
  fill(*pool, shop);
  std::printf("filled a year in %.1f s: %d sales, %d lines, %d + %d payments\n",
              std::chrono::duration<double>(Steady::now() - filling).count(), kSales, kSales * kLinesPerSale,
              kSales, kCollections);
  if (analyze) Must(pool->Read([](db::Conn& c) { return c.ExecScript("ANALYZE"); }), "analyze");

  FakeClock clock(kNow);
  stock::Service stock{*pool, clock};
  customers::Service customers{*pool, clock};
  reports::Service svc{*pool, clock, stock, customers};
  const std::string from = dateOf(0), to = dateOf(kDays - 1), month = dateOf(kDays - 30);

  struct Timed {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Timed> timed = {
      {"sales, 366 days", [&] { Must(svc.Sales(from, to), "sales"); }},
      {"profit, 366 days", [&] { Must(svc.Profit(from, to), "profit"); }},
      {"voids, 366 days", [&] { Must(svc.Voids(from, to), "voids"); }},
      {"voids, 30 days", [&] { Must(svc.Voids(month, to), "voids"); }},
      {"stock", [&] { Must(stock.List("", "", false), "stock"); }},
      {"debtors", [&] { Must(svc.Debtors(), "debtors"); }},
      {"dashboard", [&] { Must(svc.Dashboard(), "dashboard"); }},
  };
  const auto timeAll = [&] {
    std::vector<double> out;
    for (const Timed& t : timed) out.push_back(MedianMs(runs, t.run, 1));
    return out;
  };
  const std::vector<double> with = timeAll();
  std::printf("\nmedian of %d runs, with the reports' indexes:\n", runs);
  for (std::size_t i = 0; i < timed.size(); ++i) std::printf("  %-18s %9.1f ms\n", timed[i].name, with[i]);

  // Each index of the reports' migration: the reports that read through it
  // with it dropped, against the times with it.
  struct Index {
    const char* name;
    std::size_t report;  // into `timed`: the report that reads through it
  };
  std::printf("\neach index dropped: the report it serves without it, and how many times slower:\n");
  for (const Index& ix :
       {Index{"sale_report", 0}, Index{"sale_line_report", 0}, Index{"payment_sale_amount", 0},
        Index{"sale_voided_at", 3}, Index{"payment_void_business_date", 3},
        Index{"supplier_payment_void_business_date", 3}, Index{"expense_void_business_date", 3},
        Index{"drawing_void_business_date", 3}, Index{"stock_movement_adjusted", 3},
        Index{"audit_log_credit_override", 3}, Index{"sale_customer_status", 5},
        Index{"payment_customer_amount", 5}, Index{"sale_customer_status", 6},
        Index{"payment_customer_amount", 6}}) {
    auto sql = Must(pool->Read([&](db::Conn& c) {
      return c.QueryRow("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", {ix.name});
    }),
                    "index");
    if (!sql) {
      std::printf("  %-36s (not in the schema)\n", ix.name);
      continue;
    }
    const std::string create = sql->Text(0);
    Must(pool->Read([&](db::Conn& c) { return c.ExecScript("DROP INDEX " + std::string(ix.name)); }), "drop");
    const double without = MedianMs(runs, timed[ix.report].run, 1);
    Must(pool->Read([&](db::Conn& c) {
      return c.ExecScript(create + (analyze ? std::string("; ANALYZE ") + ix.name : std::string()));
    }),
         "create");
    std::printf("  %-36s %-16s %8.1f ms (%5.1fx)\n", ix.name, timed[ix.report].name, without,
                without / with[ix.report]);
  }

  std::printf("\nplans of the voids report's queries over a month:\n");
  printPlans(*pool,
             {"SELECT * FROM sale WHERE voided_at >= '" + month + "' AND voided_at < '" + to + "'",
              "SELECT * FROM payment WHERE void_business_date >= '" + month +
                  "' AND void_business_date <= '" + to + "' AND +sale_id IS NULL",
              "SELECT * FROM stock_movement WHERE type IN ('adjustment', 'damage') AND created_at >= '" +
                  month + "' AND created_at < '" + to + "'",
              "SELECT * FROM audit_log WHERE action = 'sale.credit_override' AND created_at >= '" + month +
                  "' AND created_at < '" + to + "'"});

  if (!keep && temp) std::filesystem::remove_all(dir);
  return 0;
}
