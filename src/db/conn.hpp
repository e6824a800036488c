// One SQLite connection: the `DBTX` of every function that works inside the
// caller's transaction. A connection serves one thread at a time; Pool lends
// them out and WithTx (tx.hpp) wraps the work in a transaction.
//
//   TRY(conn.Exec("UPDATE variant SET active = 0 WHERE id = ?", {id}));
//   auto row = TRY(conn.QueryRow("SELECT name FROM user WHERE id = ?", {id}));
//   if (!row) return NotFound(...);
//
// Statements are prepared once per connection and kept, keyed by their text,
// so a query written as a constant costs its preparation only the first time.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/arg.hpp"
#include "db/row.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tavro::db {

class Conn {
 public:
  // Opens `path` (created when missing) with the connection settings of
  // every connection: journal_mode WAL, synchronous FULL, foreign_keys ON and
  // busy_timeout 10000, each read back to prove it took effect.
  static Result<std::unique_ptr<Conn>> Open(const std::string& path);
  // Opens a database file that came from outside for reading only: `path`
  // as a file URI with mode=ro (and immutable=1 when asked, so no lock is
  // taken and no journal read), defensive mode on, the schema untrusted and
  // no extensions, so a crafted file cannot run anything when it is read.
  static Result<std::unique_ptr<Conn>> OpenReadOnly(const std::string& path, bool immutable);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs one statement; gives the number of rows it inserted, changed or
  // deleted.
  Result<std::int64_t> Exec(std::string_view sql, std::span<const Arg> args);
  Result<std::int64_t> Exec(std::string_view sql, std::initializer_list<Arg> args = {}) {
    return Exec(sql, std::span(args.begin(), args.size()));
  }

  // The first row of a query, or none when it has no rows.
  Result<std::optional<Row>> QueryRow(std::string_view sql, std::span<const Arg> args);
  Result<std::optional<Row>> QueryRow(std::string_view sql, std::initializer_list<Arg> args = {}) {
    return QueryRow(sql, std::span(args.begin(), args.size()));
  }

  // Every row of a query.
  Result<std::vector<Row>> Query(std::string_view sql, std::span<const Arg> args);
  Result<std::vector<Row>> Query(std::string_view sql, std::initializer_list<Arg> args = {}) {
    return Query(sql, std::span(args.begin(), args.size()));
  }

  // Every row of a query handed to `fn` in place, without copying it out;
  // stops at the first failure `fn` returns.
  Result<void> Each(std::string_view sql, std::span<const Arg> args,
                    const std::function<Result<void>(const RowView&)>& fn);
  Result<void> Each(std::string_view sql, std::initializer_list<Arg> args,
                    const std::function<Result<void>(const RowView&)>& fn) {
    return Each(sql, std::span(args.begin(), args.size()), fn);
  }

  // Runs a text of several statements without parameters, in order, up to
  // the first failure (schema changes; trigger bodies are one statement).
  Result<void> ExecScript(std::string_view sql);

  // True while a transaction is open on this connection.
  bool InTransaction() const;

  // Makes the statement running on this connection fail soon with an
  // interrupt; safe to call from another thread.
  void Interrupt();

 private:
  struct Cache;
  explicit Conn(sqlite3* handle);
  // The cached statement for `sql`, prepared on first use.
  Result<sqlite3_stmt*> Prepared(std::string_view sql);
  // Binds, then steps through every row (or only the first), handing each to
  // `rows` when given.
  Result<void> Run(sqlite3_stmt* stmt, std::span<const Arg> args, std::vector<Row>* rows, bool first_only);
  sqlite3* db_;
  std::unique_ptr<Cache> cache_;
};

}  // namespace tavro::db
