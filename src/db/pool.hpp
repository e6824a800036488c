// The database handle: the shop's database file and the connections opened
// on it. Safe for concurrent use. Every borrower gets a connection nobody
// else holds, so readers never see a writer's open transaction; a new one is
// opened when none is idle (there is no cap: SQLite readers run side by side
// in WAL mode, and writers queue on BEGIN IMMEDIATE).
#pragma once

#include <memory>
#include <mutex>
#include <string>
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
    Lease(Lease&& other) noexcept : pool_(other.pool_), conn_(std::move(other.conn_)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Conn& operator*() const { return *conn_; }
    Conn* operator->() const { return conn_.get(); }

   private:
    friend class Pool;
    Lease(Pool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
    Pool* pool_;
    std::unique_ptr<Conn> conn_;
  };

  // All leases must have ended.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  const std::string& Path() const { return path_; }

  Result<Lease> Borrow();

  // Runs `fn(Conn&)` on a borrowed connection without a transaction of its
  // own (each statement reads a consistent state by itself); for reads.
  template <class F>
  auto Read(F&& fn) -> std::invoke_result_t<F&, Conn&> {
    auto lease = Borrow();
    if (!lease) return std::unexpected(std::move(lease).error());
    return fn(**lease);
  }

 private:
  friend Result<std::unique_ptr<Pool>> Open(const std::string& path);
  explicit Pool(std::string path) : path_(std::move(path)) {}
  void GiveBack(std::unique_ptr<Conn> conn);

  const std::string path_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
};

}  // namespace tavro::db
