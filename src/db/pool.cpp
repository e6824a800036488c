#include "db/pool.hpp"

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <set>

#include "db/sqlite_error.hpp"
#include "fsx/fsx.hpp"

namespace tavro::db {
namespace {
// Idle connections kept for reuse; more are opened under load and closed
// again when they come back.
constexpr std::size_t kMaxIdle = 16;
}  // namespace

Result<std::unique_ptr<Pool>> Open(const std::string& path) {
  if (path.empty()) return Fail(Wrap(Error("no file path"), "open " + path));
  // SQLite gives the companion files the database file's mode, so a
  // database made owner-only before its first open keeps its journal and
  // shared memory owner-only too; one left readable by an earlier build is
  // closed up with its companions.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (auto r = fsx::MakePrivate(path + suffix, *suffix == '\0'); !r)
      return Fail(Wrap(r.error(), "open " + path));
  }
  std::unique_ptr<Pool> pool(new Pool(path));
  auto first = Conn::Open(path);
  if (!first) return Fail(Wrap(first.error(), "ping " + path));
  pool->idle_.push_back(std::move(*first));
  return pool;
}

// Tickets in the order writers ask: the writer whose ticket is `serving`
// holds the turn. A writer that gives up waiting leaves its ticket in
// `abandoned` so the turn passes over it.
struct Pool::Turns {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t next = 0;
  std::uint64_t serving = 0;
  std::set<std::uint64_t> abandoned;
};

Pool::Pool(std::string path) : path_(std::move(path)), turns_(std::make_unique<Turns>()) {}

Pool::~Pool() = default;

Result<Pool::WriteTurn> Pool::AwaitWriteTurn(std::chrono::milliseconds wait) {
  Turns& t = *turns_;
  std::unique_lock lock(t.mu);
  const std::uint64_t ticket = t.next++;
  if (!t.cv.wait_for(lock, wait, [&] { return t.serving == ticket; })) {
    t.abandoned.insert(ticket);
    return Fail(detail::SqliteError(SQLITE_BUSY, "database is locked"));
  }
  return WriteTurn(this);
}

Pool::WriteTurn::~WriteTurn() {
  if (pool_) pool_->EndWriteTurn();
}

void Pool::EndWriteTurn() {
  Turns& t = *turns_;
  {
    std::lock_guard lock(t.mu);
    ++t.serving;
    while (!t.abandoned.empty() && *t.abandoned.begin() == t.serving) {
      t.abandoned.erase(t.abandoned.begin());
      ++t.serving;
    }
  }
  t.cv.notify_all();
}

Result<Pool::Lease> Pool::Borrow() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      std::unique_ptr<Conn> conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(conn));
    }
  }
  std::unique_ptr<Conn> conn = TRY(Conn::Open(path_));
  return Lease(this, std::move(conn));
}

Pool::Lease::~Lease() {
  if (conn_) pool_->GiveBack(std::move(conn_));
}

void Pool::GiveBack(std::unique_ptr<Conn> conn) {
  if (conn->InTransaction()) {
    (void)conn->Exec("ROLLBACK");
    if (conn->InTransaction()) return;  // closed on the way out
  }
  std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(conn));
}

}  // namespace tavro::db
