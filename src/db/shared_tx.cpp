#include "db/shared_tx.hpp"

#include <sqlite3.h>

#include <string_view>
#include <utility>

#include "db/sqlite_error.hpp"
#include "db/tx.hpp"

namespace tavro::db {
namespace {

// Writers whose work one commit keeps, at most.
constexpr int kMaxMembers = 16;

}  // namespace

// What became of a transaction, for the writers waiting on it: set once.
struct SharedTx::Outcome {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<void>> result;

  void Set(Result<void> r) {
    {
      std::lock_guard lock(mu);
      if (!result) result = std::move(r);
    }
    cv.notify_all();
  }
  Result<void> Wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return result.has_value(); });
    return *result;
  }
};

// A transaction of the pool's, with the turn it holds (given back after the
// connection) and the writers whose work is in it.
struct SharedTx::Open {
  std::optional<Pool::WriteTurn> turn;
  std::optional<Pool::Lease> lease;
  std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
  int members = 1;
};

SharedTx::SharedTx(Pool& pool) : pool_(pool) {}

SharedTx::~SharedTx() = default;

Result<void> SharedTx::AwaitTurn() {
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = next_++;
  if (serving_ == ticket) return {};
  std::condition_variable cv;
  waiters_.emplace(ticket, &cv);
  const bool turn = cv.wait_for(lock, Pool::kBusyTime, [&] { return serving_ == ticket; });
  waiters_.erase(ticket);
  if (!turn) {
    abandoned_.insert(ticket);
    return Fail(detail::SqliteError(SQLITE_BUSY, "database is locked"));
  }
  return {};
}

void SharedTx::WakeServed() {
  // Under the lock, as the writer's condition lives only while it waits.
  if (const auto it = waiters_.find(serving_); it != waiters_.end()) it->second->notify_one();
}

void SharedTx::EndTurn() {
  std::lock_guard lock(mu_);
  ++serving_;
  while (!abandoned_.empty() && *abandoned_.begin() == serving_) {
    abandoned_.erase(abandoned_.begin());
    ++serving_;
  }
  WakeServed();
}

std::size_t SharedTx::Waiting() {
  std::lock_guard lock(mu_);
  // Tickets from `serving_` on are held (the first) or waiting, less those
  // given up; none is held when `serving_` has caught up with `next_`.
  const std::uint64_t out = next_ - serving_;
  return static_cast<std::size_t>(out - abandoned_.size() - (out > 0 ? 1 : 0));
}

SharedTx::Stay::Stay(SharedTx& shared) : shared_(&shared) {}

SharedTx::Stay::Stay(Stay&& other) noexcept
    : shared_(other.shared_),
      holds_turn_(std::exchange(other.holds_turn_, false)),
      member_(other.member_),
      savepoint_(other.savepoint_),
      tx_(std::move(other.tx_)) {}

SharedTx::Stay::~Stay() {
  // Only a stay that never began its work ends here: its connection goes
  // back (rolled back by the pool) before the pool's turn ends.
  tx_.reset();
  if (holds_turn_) shared_->EndTurn();
}

Conn& SharedTx::Stay::conn() const { return **tx_->lease; }

Result<SharedTx::Stay> SharedTx::Stay::Enter(SharedTx& shared) {
  if (auto turn = shared.AwaitTurn(); !turn) return std::unexpected(Wrap(turn.error(), "begin"));
  Stay s(shared);
  if (shared.open_) {
    // Handed on open: the work of the writers before this one is in it.
    s.tx_ = std::move(shared.open_);
    s.member_ = true;
    if (auto sp = s.conn().Exec("SAVEPOINT shared_tx"); !sp) {
      Error err = Wrap(sp.error(), "begin");
      (void)s.Leave(false, nullptr);
      return std::unexpected(std::move(err));
    }
    s.savepoint_ = true;
    return s;
  }
  s.tx_ = std::make_unique<Open>();
  auto turn = shared.pool_.AwaitWriteTurn();
  if (!turn) return std::unexpected(Wrap(turn.error(), "begin"));
  s.tx_->turn.emplace(std::move(*turn));
  auto lease = shared.pool_.Borrow(*s.tx_->turn);
  if (!lease) return std::unexpected(Wrap(lease.error(), "begin"));
  s.tx_->lease.emplace(std::move(*lease));
  if (auto begun = tx_detail::Begin(s.conn()); !begun) return std::unexpected(Wrap(begun.error(), "begin"));
  return s;
}

Result<void> SharedTx::Stay::Leave(bool kept, const Error* cause) {
  Conn& c = conn();
  Result<void> own;    // what became of this writer's work by itself
  bool ended = false;  // nothing of the transaction is kept
  if (savepoint_) {
    if (kept) {
      if (auto r = c.Exec("RELEASE shared_tx"); !r) {
        own = std::unexpected(Wrap(r.error(), "commit"));
        kept = false;
      }
    }
    if (!kept && c.InTransaction()) {
      auto undone = c.Exec("ROLLBACK TO shared_tx");
      if (undone) undone = c.Exec("RELEASE shared_tx");
      if (!undone) {
        // Its work cannot be taken out alone, so none is kept.
        tx_detail::Rollback(c);
        ended = true;
      }
    }
  } else if (!member_ && !kept) {
    tx_detail::Rollback(c);  // the transaction holds this writer's work alone
    ended = true;
  }
  // The engine itself ends the transaction on some failures (a full disk).
  if (!c.InTransaction()) ended = true;
  if (ended && kept) own = std::unexpected(Error("commit: the transaction was rolled back"));
  std::shared_ptr<Outcome> outcome = tx_->outcome;
  if (member_ && ended) {
    // The work of the writers before this one went with it.
    outcome->Set(std::unexpected(cause && !cause->App() ? Wrap(*cause, "commit")
                                                        : Error("commit: the transaction was rolled back")));
  }

  if (!ended) {
    SharedTx& s = *shared_;
    bool handed = false;
    {
      std::lock_guard lock(s.mu_);
      std::uint64_t next = s.serving_ + 1;
      while (s.abandoned_.contains(next)) ++next;
      if (next < s.next_ && tx_->members < kMaxMembers) {
        ++tx_->members;
        s.open_ = std::move(tx_);
        s.abandoned_.erase(s.abandoned_.begin(), s.abandoned_.lower_bound(next));
        s.serving_ = next;
        s.WakeServed();
        holds_turn_ = false;
        handed = true;
      }
    }
    if (handed) {
      Result<void> shared = outcome->Wait();
      return own ? shared : own;
    }
  }
  Result<void> done;
  if (!ended) {
    if (auto committed = tx_detail::Commit(c); !committed) {
      tx_detail::Rollback(c);
      done = std::unexpected(Wrap(committed.error(), "commit"));
    }
  }
  outcome->Set(done);
  tx_.reset();
  holds_turn_ = false;
  shared_->EndTurn();
  return own ? done : own;
}

}  // namespace tavro::db
