// SharedTx: write transactions that writers many clients make at once
// (ringing up at several tills) share, so one commit (one flush of the log)
// keeps the work of several.
//
//   db::SharedTx shared(pool);  // one for all such writers of the pool
//   auto sale = shared.Run([&](db::Conn& tx) -> Result<Sale> { ... });
//
// Run is WithTx (tx.hpp) with one difference: a writer whose work is done
// while other writers of the same SharedTx wait runs their work in its
// transaction rather than committing it. Each writer after the first works
// in a savepoint of its own, so its failure undoes its work alone, and every
// one sees the work of those before it, exactly as if each had committed in
// turn. None returns before the commit that keeps its work (or the end of
// the transaction its failure was seen in), and a commit that fails fails
// every writer whose work it held, with "commit: ...". A writer with nobody
// waiting behind it commits at once, as WithTx does.
//
// The work of a waiting writer runs on the thread of the transaction's first
// writer, while the waiting writer's own thread sleeps until its answer is
// known; an exception it throws comes back on its own thread. One thread
// thus runs the whole transaction, the connection's pages warm in that
// processor's cache, and no writer's turn waits for its own thread to wake:
// only the first writer of the next transaction is woken, to lead it.
//
// The writers of one SharedTx wait for each other in the order they came;
// the first of a transaction waits for the pool's write turn, held until the
// transaction ends, so other writers of the pool keep their place. At most
// 16 writers share one commit, which bounds how long the first waits. A
// writer whose work has not begun within the pool's busy time gives up with
// "begin: database is locked".
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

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

  // How many writers wait for their work to begin now.
  std::size_t Waiting();

 private:
  // One writer's work and what became of it, on the writer's own stack.
  struct Job {
    // Runs the work on the transaction's connection: nullptr when it
    // succeeded, else its failure (also nullptr when it threw: `thrown`).
    std::function<const Error*(Conn&)> work;
    // Set by the thread that ran it.
    const Error* cause = nullptr;
    std::exception_ptr thrown;
    bool Failed() const { return cause != nullptr || thrown != nullptr; }
    // Taken from the queue by a transaction: no longer gives up.
    bool begun = false;
    // What the transaction did with the work: set once it is known.
    std::optional<Result<void>> outcome;
    // Set when the writer is to lead the next transaction itself.
    bool lead = false;
    std::condition_variable cv;
  };
  // A writer of a transaction and what became of its work there.
  struct Member {
    Job* job;
    Result<void> outcome;
  };

  // The outcome of `job`, run in a transaction this thread leads or one
  // that another writer's thread leads.
  Result<void> Submit(Job& job);
  // Runs the transaction `first` begins, gives each of its writers its
  // outcome and hands the lead to the next writer waiting, if any.
  void Lead(Job& first);
  // One transaction: `first` and the writers waiting behind it, up to the
  // limit. Its turn and connection are given back when it returns.
  std::vector<Member> RunOne(Job& first);
  // The next waiting writer, marked as begun; none when nobody waits.
  Job* TakeNext();
  static void RunWork(Job& job, Conn& c);
  // A writer's work after the first of a transaction, in a savepoint of its
  // own: what became of it by itself.
  static Result<void> JoinWork(Job& job, Conn& c);

  Pool& pool_;
  std::mutex mu_;
  // Writers whose work waits to begin, in the order they came.
  std::deque<Job*> waiting_;
  // A transaction is under way (or about to be): new writers wait.
  bool leading_ = false;
};

template <class F>
auto SharedTx::Run(F&& fn) -> std::invoke_result_t<F&, Conn&> {
  using R = std::invoke_result_t<F&, Conn&>;
  std::optional<R> result;
  Job job;
  job.work = [&](Conn& c) -> const Error* {
    result.emplace(fn(c));
    return result->has_value() ? nullptr : &result->error();
  };
  Result<void> done = Submit(job);
  if (job.thrown) std::rethrow_exception(job.thrown);
  if (result && !result->has_value()) return std::move(*result);
  if (!done) return Fail(std::move(done).error());
  return std::move(*result);
}

}  // namespace tavro::db
