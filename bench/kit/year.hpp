// A year of a busy shop, filled straight into its tables: 366 days of
// 100,000 sales with 300,000 lines, 110,000 payments (the sales' own and the
// customers' collections), 500,000 stock movements (the sales' and
// purchases, adjustments and damage), 150,000 audit entries (each sale's,
// credit overrides and others), 1% of the sales voided with their refunds,
// expenses, drawings, supplier payments, 400 customers and a cash-up a day.
// The same shop every time: the benchmarks that need a year of data share it.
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

// The year ends at the clock's today.
extern const Instant kNow;
// 08:00 of the year's day `day` (0 is the first of the 366), and its date.
Instant DayStart(int day);
std::string DateOf(int day);

// What the fill made, for the benchmark to refer to.
struct Shop {
  std::vector<std::string> users, variants, units, labels, customers, suppliers;
};

// Fills the migrated, empty database in one transaction; ends the run on a
// failure. Its users carry no PIN: sign in through a user of your own.
Shop Fill(db::Pool& pool);

}  // namespace tavro::bench::year
