// The reports on a year of a busy shop.
//
//   reports_bench [--dir FOLDER] [--runs N] [--keep] [--analyze]
//
// Fills the year of a busy shop of kit/year.hpp straight into its tables
// (the set-up, not the thing measured). Then it times, the median of N runs each (default 5, after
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
#include "customers/customers.hpp"
#include "db/pool.hpp"
#include "kit/kit.hpp"
#include "kit/year.hpp"
#include "reports/reports.hpp"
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

  const auto filling = Steady::now();
  Fill(*pool);
  std::printf("filled a year in %.1f s: %d sales, %d lines, %d + %d payments\n",
              std::chrono::duration<double>(Steady::now() - filling).count(), kSales, kSales * kLinesPerSale,
              kSales, kCollections);
  if (analyze) Must(pool->Read([](db::Conn& c) { return c.ExecScript("ANALYZE"); }), "analyze");

  FakeClock clock(kNow);
  stock::Service stock{*pool, clock};
  customers::Service customers{*pool, clock};
  reports::Service svc{*pool, clock, stock, customers};
  const std::string from = DateOf(0), to = DateOf(kDays - 1), month = DateOf(kDays - 30);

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
