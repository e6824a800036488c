#include "db/pool.hpp"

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

Pool::~Pool() = default;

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
