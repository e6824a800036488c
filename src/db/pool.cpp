#include "db/pool.hpp"

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <set>
#include <thread>
#include <utility>

#include "base/quiet.hpp"
#include "db/sqlite_error.hpp"
#include "fsx/fsx.hpp"

namespace tavro::db {
namespace {
// Idle connections kept for reuse; more are opened under load and closed
// again when they come back.
constexpr std::size_t kMaxIdle = 16;

// Tries at a shared snapshot before the caller is left to read alone; a
// miss needs a commit inside a few microseconds.
constexpr int kTries = 3;

// What each part's connection may keep of the pages it walks (KiB): the
// searched names of a shop of 50,000 products take about 4 MiB in the
// widest index. Only pages read are held.
constexpr std::string_view kSideCache = "PRAGMA cache_size = -8192";

// How much of the database file a reader's connection reads through a
// memory map of it rather than copying every page it reads into a cache of
// its own (the engine caps it at its own limit; past it, pages are read as
// before): a report over years of sales copies no page, and the pages a
// reader's cache drops after another connection's commit are found again
// in the system's file cache at no cost. The map is read-only; the
// writers' connection, whose cache outlives commits, keeps none. A map is
// kept for the connection's life (setting its size again maps the file
// anew, and every page read then faults in again); the readers are closed
// when the program goes quiet (ReleaseIdle), and their maps with them.
constexpr std::string_view kMap = "PRAGMA mmap_size = 4294967296";

Result<std::unique_ptr<Conn>> OpenReader(const std::string& path) {
  std::unique_ptr<Conn> c = TRY(Conn::Open(path));
  TRY_WRAP(c->Exec(kMap), "map the database");
  return c;
}

// Every open pool, so that a quiet program closes their idle readers.
struct Live {
  std::mutex mu;
  std::set<Pool*> pools;
};
Live& ThePools() {
  static Live live;  // never destroyed: the releaser may run at exit
  return live;
}
void ReleaseAllIdle() {
  Live& live = ThePools();
  std::lock_guard lock(live.mu);
  for (Pool* p : live.pools) p->ReleaseIdle();
}

Result<std::int64_t> DataVersion(Conn& c) {
  auto row = TRY_WRAP(c.QueryRow("PRAGMA data_version"), "read data version");
  return row ? row->Int(0) : 0;
}

// A deferred BEGIN takes its snapshot at the first read; the version read
// is that first read.
Result<std::int64_t> BeginRead(Conn& c) {
  TRY_WRAP(c.Exec("BEGIN"), "begin read");
  return DataVersion(c);
}

void EndRead(Conn& c) {
  // A failed rollback leaves the connection in a transaction; the pool closes such a connection when it comes
  // back.
  if (c.InTransaction()) (void)c.Exec("ROLLBACK");
}

Result<Pool::Values> RunPart(Conn& c, const Pool::Part& part) {
  Pool::Values out;
  TRY(c.Each(part.sql, part.args, [&](const RowView& r) -> Result<void> {
    out.push_back(r.Int(0));
    return {};
  }));
  return out;
}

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
  auto first = TRY_WRAP(OpenReader(path), "ping " + path);
  pool->idle_.push_back(std::move(first));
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

// The connections of the side reads, one per place, opened on first use.
struct Pool::Sides {
  std::mutex busy;
  std::vector<std::unique_ptr<Conn>> conns;
};

Pool::Pool(std::string path)
    : path_(std::move(path)), turns_(std::make_unique<Turns>()), sides_(std::make_unique<Sides>()) {
  static std::once_flag once;
  std::call_once(once, [] { AddQuietReleaser(&ReleaseAllIdle); });
  Live& live = ThePools();
  std::lock_guard lock(live.mu);
  live.pools.insert(this);
}

Pool::~Pool() {
  Live& live = ThePools();
  std::lock_guard lock(live.mu);
  live.pools.erase(this);
}

void Pool::ReleaseIdle() {
  std::vector<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lock(mu_);
    idle.swap(idle_);
  }
  idle.clear();  // closed outside the lock
  std::unique_lock sides(sides_->busy, std::try_to_lock);
  if (sides) sides_->conns.clear();
}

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
  std::unique_ptr<Conn> conn = TRY(OpenReader(path_));
  return Lease(this, std::move(conn));
}

Result<Pool::Lease> Pool::BorrowWarm() {
  {
    std::scoped_lock lock(turns_->mu, mu_);
    if (turns_->serving == turns_->next && writer_conn_) {
      lent_for_read_ = true;
      return Lease(this, std::move(writer_conn_), true);
    }
  }
  return Borrow();
}

Result<Pool::Lease> Pool::Borrow(const WriteTurn& /*turn*/) {
  {
    std::unique_lock lock(mu_);
    writer_back_.wait(lock, [&] { return !lent_for_read_; });
    if (writer_conn_) return Lease(this, std::move(writer_conn_), true);
  }
  std::unique_ptr<Conn> conn = TRY(Conn::Open(path_));
  return Lease(this, std::move(conn), true);
}

Pool::Lease::~Lease() {
  if (conn_) pool_->GiveBack(std::move(conn_), writer_);
}

void Pool::GiveBack(std::unique_ptr<Conn> conn, bool writer) {
  if (conn->InTransaction()) {
    // Checked on the next line: a connection still in a transaction is closed.
    (void)conn->Exec("ROLLBACK");
    if (conn->InTransaction()) conn.reset();  // closed on the way out
  }
  bool was_lent = false;
  {
    std::lock_guard lock(mu_);
    if (writer) {
      if (conn) writer_conn_ = std::move(conn);
      was_lent = std::exchange(lent_for_read_, false);
    } else if (conn && idle_.size() < kMaxIdle) {
      idle_.push_back(std::move(conn));
    }
  }
  if (was_lent) writer_back_.notify_all();
}

// Side reads.
// SQLite has no way to hand one snapshot to several connections, so the
// parts' connections each begin a read and take their snapshot between two
// looks at the caller's data version: the first taken outside a
// transaction, the second as the caller's own read begins. The version
// changes whenever another connection has committed, so when the two agree
// nothing was committed while the parts' snapshots were taken, and every one
// of them is the caller's.
Result<std::optional<std::vector<Pool::Values>>> Pool::ReadSideBySide(Conn& tx, std::span<const Part> parts) {
  std::unique_lock lock(sides_->busy, std::defer_lock);
  if (!side_reads_ || parts.empty() || !lock.try_lock()) {
    TRY(BeginRead(tx));
    return std::nullopt;
  }
  std::vector<std::unique_ptr<Conn>>& conns = sides_->conns;
  while (conns.size() < parts.size()) {
    auto c = TRY(OpenReader(path_));
    TRY_WRAP(c->Exec(kSideCache), "side read cache");
    conns.push_back(std::move(c));
  }
  struct Ends {  // no part's read outlives this call
    std::vector<std::unique_ptr<Conn>>& conns;
    ~Ends() {
      for (auto& c : conns) EndRead(*c);
    }
  } ends{conns};

  bool shared = false;
  for (int i = 0; i < kTries && !shared; ++i) {
    const std::int64_t before = TRY(DataVersion(tx));
    for (std::size_t p = 0; p < parts.size(); ++p) TRY(BeginRead(*conns[p]));
    shared = TRY(BeginRead(tx)) == before;
    if (!shared) {
      for (auto& c : conns) EndRead(*c);
      EndRead(tx);
    }
  }
  if (!shared) {
    TRY(BeginRead(tx));
    return std::nullopt;
  }

  std::vector<Result<Values>> got(parts.size(), Values{});
  {
    std::vector<std::jthread> threads;
    threads.reserve(parts.size() - 1);
    for (std::size_t p = 1; p < parts.size(); ++p) {
      auto work = [&, p] { got[p] = RunPart(*conns[p], parts[p]); };
      try {
        threads.emplace_back(work);
      } catch (const std::exception&) {
        work();  // no thread to be had: this part runs here, after the others
      }
    }
    got[0] = RunPart(*conns[0], parts[0]);
  }
  std::vector<Values> out;
  out.reserve(parts.size());
  for (auto& g : got) {
    if (!g) return Fail(std::move(g).error());
    out.push_back(std::move(*g));
  }
  return out;
}

}  // namespace tavro::db
