// The database handle: the shop's database file and the connections opened
// on it. Safe for concurrent use. Every borrower gets a connection nobody
// else holds, so readers never see a writer's open transaction; a new one is
// opened when none is idle (there is no cap: SQLite readers run side by side
// in WAL mode). Writers of this process take the write lock in turns, in the
// order they ask (AwaitWriteTurn), before they begin.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "db/conn.hpp"

namespace tavro::db {

class Pool;

// Opens the database file and one connection to prove it. Failures read
// "ping <path>: <cause>"; a file that is not a database fails here, and
// IsCorrupt (errors.hpp) sees the cause through the wrapping.
Result<std::unique_ptr<Pool>> Open(const std::string& path);

class Pool {
 public:
  // A borrowed connection, handed back when the lease ends. A connection
  // that comes back with a transaction still open is rolled back, or closed
  // if that fails, so the next borrower never inherits one.
  class Lease {
   public:
    Lease(Lease&& other) noexcept
        : pool_(other.pool_), conn_(std::move(other.conn_)), writer_(other.writer_) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Conn& operator*() const { return *conn_; }
    Conn* operator->() const { return conn_.get(); }

   private:
    friend class Pool;
    Lease(Pool* pool, std::unique_ptr<Conn> conn, bool writer = false)
        : pool_(pool), conn_(std::move(conn)), writer_(writer) {}
    Pool* pool_;
    std::unique_ptr<Conn> conn_;
    bool writer_;  // the writers' connection, which goes back to its place
  };

  // All leases must have ended.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  const std::string& Path() const { return path_; }

  Result<Lease> Borrow();

  // The right to write, held from before a write transaction begins until
  // after it ends. SQLite's own wait for its write lock is a timed retry
  // that favours whoever asks at the right moment, so a stream of short
  // writes could keep a longer one waiting past its time; turns are given
  // strictly in the order they are asked for instead. The turn ends with
  // the object.
  class WriteTurn {
   public:
    WriteTurn(WriteTurn&& other) noexcept : pool_(other.pool_) { other.pool_ = nullptr; }
    WriteTurn& operator=(WriteTurn&&) = delete;
    ~WriteTurn();

   private:
    friend class Pool;
    explicit WriteTurn(Pool* pool) : pool_(pool) {}
    Pool* pool_;
  };

  // How long a writer waits for its turn by default: the busy time SQLite
  // waits for its lock.
  static constexpr std::chrono::milliseconds kBusyTime{10000};

  // Waits for this writer's turn, at most `wait`; a turn not given by then
  // is refused as the engine refuses its lock ("database is locked").
  Result<WriteTurn> AwaitWriteTurn(std::chrono::milliseconds wait = kBusyTime);

  // The connection kept for writers, lent to the holder of the turn. Its
  // pages stay in its cache from one write to the next: a connection from
  // among the readers' has to drop its cache whenever another connection
  // committed since its last use, and read every page again.
  Result<Lease> Borrow(const WriteTurn& turn);

  // Runs `fn(Conn&)` on a borrowed connection without a transaction of its
  // own (each statement reads a consistent state by itself); for reads.
  template <class F>
  auto Read(F&& fn) -> std::invoke_result_t<F&, Conn&> {
    auto lease = TRY(Borrow());
    return fn(*lease);
  }

  // As Read, for a look-up of a row or two by key that every request makes
  // (the session's): on the writers' connection while no writer holds or
  // awaits the turn, as that connection's cache still holds what the last
  // commit left, where a reader's connection drops its whole cache when
  // another one committed since its last use. A writer that asks meanwhile
  // waits the moment until the read ends, so `fn` writes nothing and asks
  // for no write turn.
  template <class F>
  auto ReadWarm(F&& fn) -> std::invoke_result_t<F&, Conn&> {
    auto lease = TRY(BorrowWarm());
    return fn(*lease);
  }

  // One read split into parts that run side by side, each on a connection
  // kept for its place in `parts` (so each keeps the pages it walks in a
  // cache of its own), all on one snapshot of the database. `tx`, a
  // borrowed connection outside a transaction, comes back inside a read
  // transaction on that same snapshot for the rest of the read; the caller
  // ends it (or its lease does). Each part is a select of one integer
  // column with its arguments. Gives each part's values in order, or
  // nothing (with `tx` begun all the same) when another read holds the
  // parts' connections, no shared snapshot was had in a few tries, or side
  // reads are off; the caller then reads on `tx` alone.
  struct Part {
    std::string_view sql;
    std::span<const Arg> args;
  };
  using Values = std::vector<std::int64_t>;
  Result<std::optional<std::vector<Values>>> ReadSideBySide(Conn& tx, std::span<const Part> parts);
  // Closes the idle readers' connections, and the side reads' when none is
  // running, with their caches and maps; the next read opens one again.
  // Run for every open pool when the program goes quiet (base/quiet.hpp),
  // so a busy hour's connections do not stay in memory; the writers'
  // connection, with its warm cache, stays.
  void ReleaseIdle();

  // Side reads are on from the start; off, ReadSideBySide always gives
  // nothing, so a caller's own one-connection read can be compared with it.
  void SetSideReads(bool on) { side_reads_ = on; }

 private:
  friend Result<std::unique_ptr<Pool>> Open(const std::string& path);
  explicit Pool(std::string path);
  // The writers' connection when the turn is free, else a reader's.
  Result<Lease> BorrowWarm();
  void GiveBack(std::unique_ptr<Conn> conn, bool writer);
  void EndWriteTurn();

  struct Turns;
  struct Sides;
  const std::string path_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
  std::unique_ptr<Conn> writer_conn_;    // the writers' connection, when not lent
  bool lent_for_read_ = false;           // lent by BorrowWarm
  std::condition_variable writer_back_;  // the read BorrowWarm lent it for ended
  std::unique_ptr<Turns> turns_;
  std::unique_ptr<Sides> sides_;
  std::atomic<bool> side_reads_{true};
};

}  // namespace tavro::db
