// The integrity check of the start-up.
#pragma once

#include "base/error.hpp"
#include "db/pool.hpp"

namespace tavro::db {

inline constexpr Sentinel ErrIntegrityCheckFailed{"database integrity check failed"};

// Runs PRAGMA quick_check. Anything but "ok" in its first row is
// ErrIntegrityCheckFailed followed by ": " and that row's text; a failure to
// run it reads "quick_check: ...".
Result<void> QuickCheck(Pool& pool);

}  // namespace tavro::db
