// SharedTx: write transactions that writers many clients make at once
// (ringing up at several tills) share, so one commit (one flush of the log)
// keeps the work of several.
//
//   db::SharedTx shared(pool);  // one for all such writers of the pool
//   auto sale = shared.Run([&](db::Conn& tx) -> Result<Sale> { ... });
//
// Run is WithTx (tx.hpp) with one difference: a writer whose work is done
// while other writers of the same SharedTx wait hands them the transaction
// open rather than committing it. Each writer after the first works in a
// savepoint of its own, so its failure undoes its work alone, and every one
// sees the work of those before it, exactly as if each had committed in
// turn. None returns before the commit that keeps its work (or the end of
// the transaction its failure was seen in), and a commit that fails fails
// every writer whose work it held, with "commit: ...". A writer with nobody
// waiting behind it commits at once, as WithTx does.
//
// The writers of one SharedTx wait for each other in the order they came;
// the first of a transaction waits for the pool's write turn, held until the
// transaction ends, so other writers of the pool keep their place. At most
// 16 writers share one commit, which bounds how long the first waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>

#include "base/error.hpp"
#include "db/conn.hpp"
#include "db/pool.hpp"

namespace tavro::db {

class SharedTx {
 public:
  explicit SharedTx(Pool& pool);
  ~SharedTx();
  SharedTx(const SharedTx&) = delete;
  SharedTx& operator=(const SharedTx&) = delete;

  // Runs fn(Conn&) -> Result<T> as WithTx does, sharing the transaction as
  // said above. Failures of the transaction itself read "begin: ..." and
  // "commit: ...".
  template <class F>
  auto Run(F&& fn) -> std::invoke_result_t<F&, Conn&>;

  // How many writers wait for their turn now, the one holding it not
  // counted.
  std::size_t Waiting();

 private:
  struct Outcome;
  struct Open;
  class Stay;
  Result<void> AwaitTurn();
  void EndTurn();
  // Under the lock: wakes the writer whose ticket is now served.
  void WakeServed();

  Pool& pool_;
  std::mutex mu_;
  // The writers waiting, by ticket: each turn wakes its own writer alone
  // rather than every one of them.
  std::map<std::uint64_t, std::condition_variable*> waiters_;
  // Tickets in the order writers ask, as the pool's turns are: the writer
  // whose ticket is `serving_` holds the turn; a ticket given up is passed
  // over.
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> abandoned_;
  // The transaction handed on open, touched only by the writer holding the
  // turn.
  std::unique_ptr<Open> open_;
};

// One writer's stay: its turn, its work on a connection inside the
// transaction, and its end.
class SharedTx::Stay {
 public:
  // Failures read "begin: ...".
  static Result<Stay> Enter(SharedTx& shared);
  Stay(Stay&& other) noexcept;
  Stay& operator=(Stay&&) = delete;
  ~Stay();
  Conn& conn() const;
  // Keeps the work (kept) or undoes it, and gives what became of the
  // transaction it went into: nothing once committed, "commit: ..." when
  // it was not. `cause` is the work's failure, if any.
  Result<void> Leave(bool kept, const Error* cause);

 private:
  explicit Stay(SharedTx& shared);
  SharedTx* shared_;
  bool holds_turn_ = true;
  bool member_ = false;     // joined a transaction handed on to it
  bool savepoint_ = false;  // its work is in a savepoint of its own
  std::unique_ptr<Open> tx_;
};

template <class F>
auto SharedTx::Run(F&& fn) -> std::invoke_result_t<F&, Conn&> {
  using R = std::invoke_result_t<F&, Conn&>;
  auto stay = Stay::Enter(*this);
  if (!stay) return std::unexpected(std::move(stay).error());
  R result = [&]() -> R {
    try {
      return fn(stay->conn());
    } catch (...) {
      (void)stay->Leave(false, nullptr);
      throw;
    }
  }();
  auto done = stay->Leave(result.has_value(), result ? nullptr : &result.error());
  if (!result) return result;
  if (!done) return std::unexpected(std::move(done).error());
  return result;
}

}  // namespace tavro::db
