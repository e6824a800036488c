/*
 * Runs SQLite's quick check through the pool and turns its answer into success or an error.
 */
#include "db/check.hpp"

namespace tavro::db {

Result<void> QuickCheck(Pool& pool) {
  auto row = TRY_WRAP(pool.Read([](Conn& c) { return c.QueryRow("PRAGMA quick_check"); }), "quick_check");
  // No row reads as "", which fails like any other text.
  const std::string first = row ? (row)->Text(0) : std::string();
  if (first == "ok") return {};
  return Fail(Error::WithCauses(std::string(ErrIntegrityCheckFailed.text) + ": " + first,
                                {Error(ErrIntegrityCheckFailed)}));
}

}  // namespace tavro::db
