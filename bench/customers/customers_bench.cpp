// Customer accounts on a shop-sized ledger.
//
//   customers_bench [--dir FOLDER] [--runs N]
//
// Builds two shops, a quarter-size one (500 customers, 25,000 credit sales)
// and the full one (2,000 customers, 100,000 credit sales), each customer
// with the same number of sales, seven in ten of them paid off by
// collections with their allocations. In each it times the customer list
// (every customer with balance, aging and last payment), the debtors list,
// one customer's statement and one allocation (a collection matched to the
// customer's open sales), the median of N runs each (default 9), and prints
// the full shop's time over the quarter shop's. The list reads every
// customer, so it should grow about four times; the statement and the
// allocation read one customer's rows through indexes, so they should stay
// flat. Filling goes straight to the tables in one transaction: it is the
// set-up, not the thing measured.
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
#include "customers/allocate.hpp"
#include "customers/customers.hpp"
#include "db/pool.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "kit/kit.hpp"

namespace {

using namespace tavro;
using bench::MedianMs;
using bench::Must;

constexpr int kSalesPerCustomer = 50;

std::string dateOf(Instant t) { return db::FormatTime(t).substr(0, 10); }

// The customer whose statement and allocation are timed.
std::string fill(db::Pool& pool, int customers, Instant now) {
  return Must(
      db::WithTx(pool,
                 [&](db::Conn& tx) -> Result<std::string> {
                   const std::string cashier = id::New();
                   const std::string at = db::FormatTime(now);
                   TRY(
                       tx.Exec("INSERT INTO user (id, name, role, pin_hash, created_at) VALUES "
                               "(?, 'Cashier', 'cashier', 'x', ?)",
                               {cashier, at}));
                   std::string first;
                   int receipt = 0;
                   for (int c = 0; c < customers; ++c) {
                     const std::string cid = id::New();
                     if (first.empty()) first = cid;
                     TRY(tx.Exec("INSERT INTO customer (id, name, phone, created_at) VALUES (?, ?, '', ?)",
                                 {cid, "Customer " + std::to_string(c), at}));
                     for (int s = 0; s < kSalesPerCustomer; ++s) {
                       // Spread over the last 200 days, oldest first.
                       const Instant when = now - std::chrono::hours(24 * (200 - s * 4));
                       const std::string sid = id::New(), wat = db::FormatTime(when), day = dateOf(when);
                       const std::int64_t amount = 1'000 + 37 * ((c * 7 + s) % 50);
                       TRY(tx.Exec(
                           "INSERT INTO sale (id, receipt_no, business_date, cashier_id, "
                           "subtotal_pesewas, line_discount_pesewas, cart_discount_pesewas, "
                           "total_pesewas, tendered_pesewas, change_pesewas, created_at, "
                           "customer_id) VALUES (?, ?, ?, ?, ?, 0, 0, ?, 0, 0, ?, ?)",
                           {sid, "R" + std::to_string(++receipt), day, cashier, amount, amount, wat, cid}));
                       TRY(
                           tx.Exec("INSERT INTO payment (id, sale_id, method, amount_pesewas, created_at, "
                                   "business_date) VALUES (?, ?, 'credit', ?, ?, ?)",
                                   {id::New(), sid, amount, wat, day}));
                       if (s % 10 >= 7) continue;  // seven in ten are paid off
                       const std::string pid = id::New();
                       TRY(
                           tx.Exec("INSERT INTO payment (id, customer_id, method, amount_pesewas, "
                                   "created_at, created_by, business_date, receipt_no) VALUES "
                                   "(?, ?, 'cash', ?, ?, ?, ?, ?)",
                                   {pid, cid, amount, wat, cashier, day, "C" + std::to_string(++receipt)}));
                       TRY(
                           tx.Exec("INSERT INTO payment_allocation (id, payment_id, sale_id, amount_pesewas, "
                                   "created_at) VALUES (?, ?, ?, ?, ?)",
                                   {id::New(), pid, sid, amount, wat}));
                     }
                   }
                   return first;
                 }),
      "fill");
}

struct Times {
  double list, debtors, statement, allocation;
};

Times measure(const std::filesystem::path& dir, int customers, int runs) {
  const std::string path = (dir / ("shop-" + std::to_string(customers) + ".db")).string();
  auto pool = bench::OpenMigrated(path);
  const Instant now = std::chrono::floor<std::chrono::seconds>(SystemClock::Get().Now());
  FakeClock clock(now);
  const std::string one = fill(*pool, customers, now);
  const customers::Service svc{*pool, clock};

  Times t{};
  std::size_t listed = 0;
  t.list = MedianMs(runs, [&] { listed = Must(svc.List("", false, false), "list").size(); });
  if (listed != static_cast<std::size_t>(customers)) std::fprintf(stderr, "customers_bench: list is short\n");
  t.debtors = MedianMs(runs, [&] { (void)Must(svc.List("", true, false), "debtors"); });
  t.statement = MedianMs(runs, [&] { (void)Must(svc.StatementOf(one), "statement"); });
  // Each run takes a small collection and matches it to the oldest open sale.
  t.allocation = MedianMs(runs, [&] {
    Must(db::WithTx(*pool,
                    [&](db::Conn& tx) -> Result<void> {
                      TRY(
                          tx.Exec("INSERT INTO payment (id, customer_id, method, amount_pesewas, created_at, "
                                  "business_date) VALUES (?, ?, 'cash', 10, ?, ?)",
                                  {id::New(), one, db::FormatTime(now), dateOf(now)}));
                      return customers::ApplyUnallocatedTx(tx, "", one, now);
                    }),
         "allocation");
  });
  pool.reset();
  std::filesystem::remove(path);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const auto [dir, runs] = bench::ParseOptions(argc, argv, 9);
  const Times small = measure(dir, 500, runs);
  const Times full = measure(dir, 2'000, runs);
  std::printf("%-34s %12s %12s %8s\n", "median of runs, ms", "500/25k", "2000/100k", "ratio");
  auto row = [](const char* what, double a, double b) {
    std::printf("%-34s %12.2f %12.2f %8.2f\n", what, a, b, b / a);
  };
  row("list (all customers)", small.list, full.list);
  row("list (debtors only)", small.debtors, full.debtors);
  row("statement (one customer)", small.statement, full.statement);
  row("allocation (one collection)", small.allocation, full.allocation);
  return 0;
}
