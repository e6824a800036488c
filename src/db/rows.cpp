/*
 * Checks that the arguments fill whole rows before any statement runs, then writes them in chunks,
 * each the largest power of two up to 64 that still fits.
 */
#include "db/rows.hpp"

#include <algorithm>
#include <string>

namespace tavro::db {

Result<void> InsertRows(Conn& c, std::string_view head, std::string_view tuple, std::span<const Arg> args) {
  constexpr std::size_t kMaxRows = 64;
  const auto per_row = static_cast<std::size_t>(std::count(tuple.begin(), tuple.end(), '?'));
  if (per_row == 0 || args.size() % per_row != 0)
    return Fail("insert rows: " + std::to_string(args.size()) + " arguments for rows of " +
                std::to_string(per_row));
  std::size_t rows = args.size() / per_row;
  std::string sql;
  while (rows > 0) {
    // 200 rows go as 64, 64, 64 and 8; 63 rows as 32, 16, 8, 4, 2 and 1.
    std::size_t n = kMaxRows;
    while (n > rows) n /= 2;
    sql.assign(head);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) sql += ", ";
      sql += tuple;
    }
    // No transaction is begun here: outside one, chunks written before a failing chunk stay.
    TRY(c.Exec(sql, args.first(n * per_row)));
    args = args.subspan(n * per_row);
    rows -= n;
  }
  return {};
}

}  // namespace tavro::db
