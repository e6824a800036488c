// The reports on a busy shop of one year or more.
//
//   reports_bench [--dir FOLDER] [--runs N] [--years N] [--keep] [--analyze] [--no-drops]
//
// Fills the busy shop of kit/year.hpp, of N years (default 1), straight
// into its tables (the set-up, not the thing measured). With --dir the shop
// is kept there as shop-<N>y.db and used again by the next run (migrated to
// the newest schema first), so one shop can be read before and after a
// change; without it, it is made in a temporary folder and removed.
// Then it times, the median of N runs each (default 5, after one untimed
// run), every report over the last 366 days, the sales, profit and voids
// reports over the last 30 days (the same dates on every shop, so a shop of
// three years is read against one of a year), the stock list, the debtors,
// the creditors, the dashboard and the statement of the customer with the
// most sales, through the services; prints a digest of each one's JSON (the
// same shop gives the same digests before and after a change that keeps
// the figures); and, unless --no-drops, for each index the reports read
// through, the report that needs it with the index dropped against the time
// with it, as a ratio.
//
// The shop's database never gathers the planner's statistics, so neither
// does the bench unless --analyze asks it to (after the fill; on a kept
// shop the statistics stay in it).
//
// Goals: on a shop of three years the dashboard under 20 ms, the debtors
// under 100 ms, every report over 366 days under 300 ms, the statement
// under 10 ms, and a report over the month at most 1.2x its time on a shop
// of one year; the voids report of one month reading only that month.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "customers/customers.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "kit/kit.hpp"
#include "kit/year.hpp"
#include "purchases/purchases.hpp"
#include "reports/reports.hpp"
#include "sha256/sha256.hpp"
#include "stock/report.hpp"
#include "stock/stock.hpp"

namespace {

using namespace tavro;
using bench::MedianMs;
using bench::Must;
using Steady = std::chrono::steady_clock;

using namespace bench::year;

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
  int runs = 5, years = 1;
  bool keep = false, analyze = false, drops = true;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
      dir = argv[++i];
    else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--years") && i + 1 < argc)
      years = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--keep"))
      keep = true;
    else if (!std::strcmp(argv[i], "--analyze"))
      analyze = true;
    else if (!std::strcmp(argv[i], "--no-drops"))
      drops = false;
    else {
      std::fprintf(stderr,
                   "usage: reports_bench [--dir FOLDER] [--runs N] [--years N] [--keep] [--analyze] "
                   "[--no-drops]\n");
      return 2;
    }
  }
  const bool temp = dir.empty();
  if (temp) {
    char tmpl[] = "/tmp/reports-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
  }
  const std::string path = dir + "/shop-" + std::to_string(years) + "y.db", filled = path + ".filled";
  const int days = DaysOf(years);
  std::unique_ptr<db::Pool> pool;
  if (!temp && std::filesystem::exists(filled)) {
    pool = Must(db::Open(path), "open");
    Must(db::Migrate(*pool), "migrate");
    std::printf("the shop of %d years kept in %s: %d days, %d sales\n", years, path.c_str(), days,
                SalesOf(years));
  } else {
    pool = bench::OpenMigrated(path);
    const auto filling = Steady::now();
    const Shop shop = Fill(*pool, years);
    std::printf("filled %d years in %.1f s: %d days, %d sales, %d lines, %d + %d payments\n", years,
                std::chrono::duration<double>(Steady::now() - filling).count(), shop.days, shop.sales,
                shop.sales * kLinesPerSale, shop.sales, kCollections * years);
    if (analyze) Must(pool->Read([](db::Conn& c) { return c.ExecScript("ANALYZE"); }), "analyze");
    if (!temp) std::ofstream(filled) << "1\n";
  }
  Shop span;
  span.years = years;
  span.days = days;

  FakeClock clock(kNow);
  stock::Service stock{*pool, clock};
  customers::Service customers{*pool, clock};
  purchases::Service suppliers{*pool, clock, stock};
  reports::Service svc{*pool, clock, stock, customers, &suppliers};
  const std::string from = span.DateOf(days - reports::kMaxRangeDays), to = span.DateOf(days - 1),
                    month = span.DateOf(days - 30);
  const std::string biggest =
      Must(pool->Read([](db::Conn& c) {
        return c.QueryRow(
            "SELECT customer_id FROM sale WHERE customer_id IS NOT NULL GROUP BY customer_id "
            "ORDER BY count(*) DESC, customer_id LIMIT 1");
      }),
           "biggest customer")
          .value()
          .Text(0);

  // Each report gives its JSON, for the digest; the timed runs drop it.
  using Json = nlohmann::ordered_json;
  const auto many = [](const auto& rows) {
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(ToJSON(r));
    return out;
  };
  struct Timed {
    const char* name;
    std::function<Json()> run;
  };
  const std::vector<Timed> timed = {
      {"sales, 366 days", [&] { return ToJSON(Must(svc.Sales(from, to), "sales")); }},
      {"profit, 366 days", [&] { return ToJSON(Must(svc.Profit(from, to), "profit")); }},
      {"voids, 366 days", [&] { return many(Must(svc.Voids(from, to), "voids")); }},
      {"voids, 30 days", [&] { return many(Must(svc.Voids(month, to), "voids")); }},
      {"stock", [&] { return ToJSON(Must(stock.List("", "", false), "stock")); }},
      {"debtors", [&] { return many(Must(svc.Debtors(), "debtors")); }},
      {"dashboard", [&] { return ToJSON(Must(svc.Dashboard(), "dashboard")); }},
      {"sales, 30 days", [&] { return ToJSON(Must(svc.Sales(month, to), "sales")); }},
      {"profit, 30 days", [&] { return ToJSON(Must(svc.Profit(month, to), "profit")); }},
      {"creditors", [&] { return many(Must(svc.Creditors(), "creditors")); }},
      {"statement", [&] { return ToJSON(Must(customers.StatementOf(biggest), "statement")); }},
  };
  // The wall time of each, and the CPU time of this process over it (every
  // thread's, the side reads' too): on a loaded machine the wall time
  // stretches with the wait for a processor, the CPU time far less.
  const int self = static_cast<int>(getpid());
  const auto timeOne = [&](const Timed& t) {
    (void)t.run();
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
      const double cpu0 = bench::ProcessCpuMs(self);
      const auto start = Steady::now();
      (void)t.run();
      wall.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
      cpu.push_back(bench::ProcessCpuMs(self) - cpu0);
    }
    return std::pair{bench::Median(wall), bench::Median(cpu)};
  };
  std::vector<double> with;
  std::printf("\nmedian of %d runs (%s to %s; the month from %s): wall, CPU, a digest of the JSON:\n", runs,
              from.c_str(), to.c_str(), month.c_str());
  for (const Timed& t : timed) {
    const auto [wall, cpu] = timeOne(t);
    with.push_back(wall);
    const std::string json = t.run().dump();
    std::printf("  %-18s %9.1f ms %9.1f ms  %s\n", t.name, wall, cpu,
                sha256::Hex(sha256::Of(json)).substr(0, 16).c_str());
  }
  if (!drops) {
    if (!keep && temp) std::filesystem::remove_all(dir);
    return 0;
  }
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
    const double without = MedianMs(
        runs, [&] { (void)timed[ix.report].run(); }, 1);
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
