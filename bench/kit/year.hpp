// A year of a busy shop, filled straight into its tables: 366 days of
// 100,000 sales with 300,000 lines, 110,000 payments (the sales' own and the
// customers' collections), 500,000 stock movements (the sales' and
// purchases, adjustments and damage), 150,000 audit entries (each sale's,
// credit overrides and others), 1% of the sales voided with their refunds,
// expenses, drawings, supplier payments, 400 customers and a cash-up a day.
// The same shop every time: the benchmarks that need a year of data share it.
//
// A shop of several years is the same shop kept longer: each year past the
// first adds 365 days and 100,000 sales, and the collections, movements,
// audit entries, expenses and cash-ups that go with them, on the same
// catalogue and customers (three years: 1,096 days, 300,000 sales).
#pragma once

#include <string>
#include <vector>

#include "base/instant.hpp"
#include "db/pool.hpp"

namespace tavro::bench::year {

inline constexpr int kDays = 366;
inline constexpr int kSales = 100'000;
inline constexpr int kLinesPerSale = 3;
inline constexpr int kCollections = 10'000;

// The shop's last day is the clock's today.
extern const Instant kNow;
// 08:00 of the year's day `day` (0 is the first of the 366), and its date.
Instant DayStart(int day);
std::string DateOf(int day);

// The days and sales of a shop of `years` years.
int DaysOf(int years);
int SalesOf(int years);

// What the fill made, for the benchmark to refer to.
struct Shop {
  int years = 1, days = kDays, sales = kSales;
  std::vector<std::string> users, variants, units, labels, customers, suppliers;
  // 08:00 of the shop's day `day` (0 is its first, days - 1 today), and its date.
  Instant DayStart(int day) const;
  std::string DateOf(int day) const;
};

// Fills the migrated, empty database with a shop of `years` years in one
// transaction; ends the run on a failure. Its users carry no PIN: sign in
// through a user of your own.
Shop Fill(db::Pool& pool, int years = 1);

}  // namespace tavro::bench::year
