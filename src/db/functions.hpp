// Internal to db: the SQL functions of this program, registered on every
// read-write connection.
//
//   may_contain(text, pattern)
//     For a pattern of the form `%literal%` with `\` escaping `\`, `%` and
//     `_` (the search pattern of the lists), 0 when `text LIKE pattern
//     ESCAPE '\'` is certainly false: the text does not contain the literal,
//     ASCII letters compared without case. 1 otherwise, and always 1 for any
//     other pattern or a literal that is not all ASCII, where the cheap test
//     would not be exact. So `may_contain(x, p) AND x LIKE p ESCAPE '\'`
//     selects exactly what the LIKE does, running the costly LIKE only on
//     the few texts that pass. NULL text gives 0.
//
//   sum(x), also as a window function
//     The engine's own sum, except past the 64-bit range: where the engine
//     fails the statement with "integer overflow", this gives the total as
//     a floating-point value, as the engine's own + and - do, so that the
//     reader tells such a total from a real one (db::Row::Total) and refuses
//     it as too large rather than the whole statement failing as internal.
#pragma once

struct sqlite3;

namespace tavro::db::detail {

// 0 or an SQLite error code.
int RegisterFunctions(sqlite3* db);

}  // namespace tavro::db::detail
