// Many rows of one shape written by few statements: a multi-row INSERT costs
// the engine its statement set-up (cursors on the table and each of its
// indexes, the constant lists of its CHECKs) once for all its rows.
//
//   std::vector<db::Arg> args;  // two values per row, row after row
//   for (const Unit& u : units) args.insert(args.end(), {u.id, u.name});
//   TRY(db::InsertRows(tx, "INSERT INTO unit (id, name, active) VALUES ", "(?, ?, 1)", args));
//
// The rows go in the order given, in statements of at most 64 rows whose
// sizes are powers of two, so the statement texts (and their cached
// statements) are few whatever the number of rows. A failure is the failed
// statement's: it does not say which of its rows was refused.
#pragma once

#include <span>
#include <string_view>

#include "base/error.hpp"
#include "db/arg.hpp"
#include "db/conn.hpp"

namespace tavro::db {

// `head` is the statement up to VALUES, `tuple` one row's parenthesised
// values with a `?` for each argument; `args` holds a whole number of rows.
Result<void> InsertRows(Conn& c, std::string_view head, std::string_view tuple, std::span<const Arg> args);

}  // namespace tavro::db
