#include "db/check.hpp"

namespace tavro::db {

Result<void> QuickCheck(Pool& pool) {
  auto row = pool.Read([](Conn& c) { return c.QueryRow("PRAGMA quick_check"); });
  if (!row) return Fail(Wrap(row.error(), "quick_check"));
  const std::string first = *row ? (*row)->Text(0) : std::string();
  if (first == "ok") return {};
  return Fail(Error::WithCauses(std::string(ErrIntegrityCheckFailed.text) + ": " + first,
                                {Error(ErrIntegrityCheckFailed)}));
}

}  // namespace tavro::db
