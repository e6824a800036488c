// WithTx: the one place that begins a write transaction, and WithSnapshot,
// its read-only sibling.
//
//   auto sale = db::WithTx(pool, [&](db::Conn& tx) -> Result<Sale> {
//     TRY(cashup::EnsureOpenTx(tx, date));
//     ...
//   });
//
// The transaction begins IMMEDIATE, taking the write lock at its start, so
// two writers never interleave: the second waits (up to the busy time)
// before it reads anything. Writers of this process wait their turn in the
// order they came (Pool::AwaitWriteTurn), held until the transaction ends. The work's own error comes back
// exactly as it was, never wrapped, so an application error keeps its kind and code. Never call WithTx from
// inside a transaction: the inner one would wait for the outer one's lock. Functions that run inside take a
// `Conn&` instead.
#pragma once

#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "db/conn.hpp"
#include "db/pool.hpp"

namespace tavro::db {

namespace tx_detail {
Result<void> Begin(Conn& c);
Result<void> BeginRead(Conn& c);
Result<void> Commit(Conn& c);
void Rollback(Conn& c) noexcept;
template <class R>
inline constexpr bool kIsResult = false;
template <class T>
inline constexpr bool kIsResult<Result<T>> = true;
}  // namespace tx_detail

// Runs fn(Conn&) -> Result<T> in one transaction: commits when it succeeds,
// rolls back when it fails or throws (the exception then goes on unchanged).
// Failures of the transaction itself read "begin: ..." and "commit: ...".
template <class F>
auto WithTx(Pool& pool, F&& fn) -> std::invoke_result_t<F&, Conn&> {
  using R = std::invoke_result_t<F&, Conn&>;
  static_assert(tx_detail::kIsResult<R>, "the work of WithTx returns a Result");
  // The turn is taken before the connection is borrowed, so a waiting
  // writer holds no connection, and ends after it went back, so even the
  // pool's rollback of a connection left in a transaction happens in turn.
  auto turn = TRY_WRAP(pool.AwaitWriteTurn(), "begin");
  auto lease = TRY_WRAP(pool.Borrow(turn), "begin");
  Conn& conn = *lease;
  TRY_WRAP(tx_detail::Begin(conn), "begin");
  R result = [&]() -> R {
    try {
      return fn(conn);
    } catch (...) {
      tx_detail::Rollback(conn);
      throw;
    }
  }();
  if (!result) {
    tx_detail::Rollback(conn);
    return result;
  }
  if (auto done = tx_detail::Commit(conn); !done) {
    tx_detail::Rollback(conn);
    return Fail(Wrap(done.error(), "commit"));
  }
  return result;
}

// Runs fn(Conn&) -> Result<T> in one read snapshot: a deferred transaction
// that is always rolled back at the end, so every query of `fn` sees the
// same state of the database (the one of its first read) while writers go on
// committing beside it. It never takes the write lock, so a long report or
// statement never holds up a sale. `fn` only reads; failures of the begin
// read "begin: ...".
//
//   auto page = db::WithSnapshot(pool, [&](db::Conn& c) -> Result<Page> {
//     auto rows = TRY(c.Query(...));
//     auto total = TRY(c.QueryRow(...));  // agrees with `rows`
//     ...
//   });
template <class F>
auto WithSnapshot(Pool& pool, F&& fn) -> std::invoke_result_t<F&, Conn&> {
  using R = std::invoke_result_t<F&, Conn&>;
  static_assert(tx_detail::kIsResult<R>, "the work of WithSnapshot returns a Result");
  auto lease = TRY_WRAP(pool.Borrow(), "begin");
  Conn& conn = *lease;
  TRY_WRAP(tx_detail::BeginRead(conn), "begin");
  try {
    R result = fn(conn);
    tx_detail::Rollback(conn);
    return result;
  } catch (...) {
    tx_detail::Rollback(conn);
    throw;
  }
}

}  // namespace tavro::db
