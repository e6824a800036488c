// The cash-up over a year of a busy shop.
//
//   cashup_bench [--dir FOLDER] [--runs N] [--keep]
//
// Builds one shop of 366 days with 300 sales a day (cash, MoMo, bank and
// credit, some split), 20 collections a day of which one in ten is voided a
// few days later, 3 sale voids a day with their refunds, and a few supplier
// payments, expenses, drawings and pay-backs a day, some of them voided on a
// later day; every day but the last is closed. It times one day's cash-up
// (the expected money with everything around it) and the list of all 366
// days, the median of N runs each (default 9), first with the schema as
// migrated, then again with the business-date indexes of version 8 dropped,
// and prints both and their ratio. Filling goes straight to the tables in
// one transaction: it is the set-up, not the thing measured. --keep leaves
// the shop's file (cashup-bench.db in FOLDER) to look at.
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
#include "cashup/service.hpp"
#include "db/pool.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "kit/kit.hpp"

namespace {

using namespace tavro;
using bench::MedianMs;
using bench::Must;

constexpr int kDays = 366;
constexpr int kSalesPerDay = 300;
constexpr int kCollectionsPerDay = 20;
constexpr int kVoidsPerDay = 3;

// The indexes of version 8, which the second pass goes without.
constexpr const char* kDateIndexes[] = {
    "payment_void_business_date",          "refund_business_date",       "supplier_payment_business_date",
    "supplier_payment_void_business_date", "expense_void_business_date", "drawing_void_business_date",
    "customer_refund_business_date",
};

std::string dayOf(std::chrono::sys_days first, int i) {
  return cashup::FormatDate(std::chrono::year_month_day(first + std::chrono::days(i)));
}

const char* methodOf(int n) {
  static constexpr const char* kMethods[] = {"cash", "cash", "cash", "momo", "momo", "bank", "credit"};
  return kMethods[n % 7];
}

void fill(db::Pool& pool, std::chrono::sys_days first) {
  Must(db::WithTx(
           pool,
           [&](db::Conn& tx) -> Result<void> {
             const std::string at = db::FormatTime(Instant(first));
             TRY(
                 tx.Exec("INSERT INTO user (id, name, role, pin_hash, created_at) "
                         "VALUES ('u', 'Ama', 'owner', 'x', ?)",
                         {at}));
             TRY(tx.Exec("INSERT INTO customer (id, name, created_at) VALUES ('c', 'Esi', ?)", {at}));
             TRY(tx.Exec("INSERT INTO supplier (id, name, created_at) VALUES ('s', 'Mills', ?)", {at}));
             int n = 0;
             for (int d = 0; d < kDays; ++d) {
               const std::string day = dayOf(first, d);
               const std::string later = dayOf(first, std::min(d + 3, kDays - 1));
               for (int s = 0; s < kSalesPerDay; ++s, ++n) {
                 const std::string sid = id::New();
                 const bool voided = s < kVoidsPerDay;
                 TRY(
                     tx.Exec("INSERT INTO sale (id, receipt_no, business_date, cashier_id, subtotal_pesewas, "
                             "line_discount_pesewas, cart_discount_pesewas, total_pesewas, tendered_pesewas, "
                             "change_pesewas, status, created_at) "
                             "VALUES (?, ?, ?, 'u', 3000, 0, 0, 3000, 3000, 0, ?, ?)",
                             {sid, sid, day, voided ? "voided" : "completed", at}));
                 const char* method = methodOf(n);
                 const bool split = n % 5 == 0 && std::strcmp(method, "cash") != 0;
                 TRY(
                     tx.Exec("INSERT INTO payment (id, sale_id, method, amount_pesewas, business_date, "
                             "created_at) VALUES (?, ?, ?, ?, ?, ?)",
                             {id::New(), sid, method, split ? 2000 : 3000, day, at}));
                 if (split)
                   TRY(
                       tx.Exec("INSERT INTO payment (id, sale_id, method, amount_pesewas, business_date, "
                               "created_at) VALUES (?, ?, 'cash', 1000, ?, ?)",
                               {id::New(), sid, day, at}));
                 if (voided && std::strcmp(method, "credit") != 0)
                   TRY(
                       tx.Exec("INSERT INTO refund (id, sale_id, method, amount_pesewas, business_date, "
                               "created_at) VALUES (?, ?, ?, ?, ?, ?)",
                               {id::New(), sid, method, split ? 2000 : 3000, day, at}));
               }
               for (int c = 0; c < kCollectionsPerDay; ++c) {
                 const bool voided = c % 10 == 0;
                 TRY(tx.Exec(
                     "INSERT INTO payment (id, customer_id, method, amount_pesewas, business_date, "
                     "receipt_no, created_at, voided_at, void_business_date) "
                     "VALUES (?, 'c', ?, 1500, ?, ?, ?, ?, ?)",
                     {id::New(), c % 2 ? "momo" : "cash", day, id::New(), at,
                      voided ? db::Arg(at) : db::Arg(nullptr), voided ? db::Arg(later) : db::Arg(nullptr)}));
               }
               for (int k = 0; k < 3; ++k) {
                 const bool voided = k == 0;
                 const db::Arg void_at = voided ? db::Arg(at) : db::Arg(nullptr);
                 const db::Arg void_day = voided ? db::Arg(later) : db::Arg(nullptr);
                 TRY(
                     tx.Exec("INSERT INTO supplier_payment (id, supplier_id, method, amount_pesewas, "
                             "business_date, created_at, voided_at, void_business_date) "
                             "VALUES (?, 's', 'momo', 20000, ?, ?, ?, ?)",
                             {id::New(), day, at, void_at, void_day}));
                 TRY(
                     tx.Exec("INSERT INTO expense (id, category_id, method, amount_pesewas, expense_date, "
                             "created_at, voided_at, void_business_date) "
                             "VALUES (?, 'expcat-1', 'cash', 800, ?, ?, ?, ?)",
                             {id::New(), day, at, void_at, void_day}));
               }
               TRY(
                   tx.Exec("INSERT INTO drawing (id, method, amount_pesewas, drawing_date, created_at, "
                           "voided_at, void_business_date) VALUES (?, 'bank', 5000, ?, ?, ?, ?)",
                           {id::New(), day, at, d % 4 == 0 ? db::Arg(at) : db::Arg(nullptr),
                            d % 4 == 0 ? db::Arg(later) : db::Arg(nullptr)}));
               TRY(
                   tx.Exec("INSERT INTO customer_refund (id, customer_id, method, amount_pesewas, "
                           "business_date, created_at) VALUES (?, 'c', 'cash', 500, ?, ?)",
                           {id::New(), day, at}));
               if (d + 1 < kDays)
                 TRY(
                     tx.Exec("INSERT INTO cash_up (id, business_date, status, opening_float_pesewas, "
                             "expected_cash_pesewas, counted_cash_pesewas, expected_momo_pesewas, "
                             "counted_momo_pesewas, expected_bank_pesewas, closed_at, closed_by, created_at, "
                             "created_by) VALUES (?, ?, 'closed', 0, 1000, 1000, 2000, 1990, 0, ?, 'u', ?, "
                             "'u')",
                             {id::New(), day, at, at}));
             }
             return {};
           }),
       "fill");
}

struct Times {
  double day = 0, list = 0;
};

Times measure(const cashup::Service& svc, std::chrono::sys_days first, int runs) {
  Times t;
  const std::string mid = dayOf(first, kDays / 2);
  t.day = MedianMs(runs, [&] { (void)Must(svc.Get(mid), "one day"); });
  std::size_t listed = 0;
  t.list = MedianMs(
      runs, [&] { listed = Must(svc.List(dayOf(first, 0), dayOf(first, kDays - 1)), "list").size(); });
  if (listed != kDays) {
    std::fprintf(stderr, "cashup_bench: the list has %zu days, not %d\n", listed, kDays);
    std::exit(1);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const auto [dir, runs] = bench::ParseOptions(argc, argv, 9);
  bool keep = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--keep") == 0) keep = true;
  const std::string path = (dir / "cashup-bench.db").string();
  auto pool = bench::OpenMigrated(path);

  const std::chrono::sys_days first = std::chrono::sys_days(std::chrono::year(2025) / 1 / 1);
  fill(*pool, first);
  FakeClock clock(std::chrono::sys_days(first + std::chrono::days(kDays - 1)) + std::chrono::hours(12));
  const cashup::Service svc{*pool, clock};

  const Times with = measure(svc, first, runs);
  Must(pool->Read([](db::Conn& c) -> Result<void> {
    for (const char* name : kDateIndexes) TRY(c.Exec(std::string("DROP INDEX IF EXISTS ") + name));
    return {};
  }),
       "drop indexes");
  const Times without = measure(svc, first, runs);

  std::printf("%-34s %14s %14s %8s\n", "median of runs, ms", "as migrated", "no v8 indexes", "ratio");
  std::printf("%-34s %14.2f %14.2f %8.1f\n", "one day's cash-up", with.day, without.day,
              without.day / with.day);
  std::printf("%-34s %14.2f %14.2f %8.1f\n", "366-day list", with.list, without.list,
              without.list / with.list);
  pool.reset();
  if (!keep)
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  return 0;
}
