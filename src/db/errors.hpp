// Classifying database failures. Errors from the engine keep its extended
// result code in their chain, so these tests see through any wrapping.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace tavro::db {

// A UNIQUE or PRIMARY KEY constraint failed (codes 2067 and 1555).
bool IsUniqueViolation(const Error& err);

// A unique violation on exactly this column, written "table.column" as the
// engine names it ("variant.sku"), so callers can tell which of a table's
// unique rules failed. An index on an expression is named "index 'name'".
bool IsUniqueViolationOn(const Error& err, std::string_view column);

// The file is damaged: the integrity check failed (ErrIntegrityCheckFailed)
// or the engine said the file is corrupt (11) or not a database (26).
bool IsCorrupt(const Error& err);

// The engine said the file is not a database at all (26).
bool IsNotADatabase(const Error& err);

}  // namespace tavro::db
