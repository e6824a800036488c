#include "db/shared_tx.hpp"

#include <sqlite3.h>

#include <utility>

#include "db/sqlite_error.hpp"
#include "db/tx.hpp"

namespace tavro::db {
namespace {

// Writers whose work one commit keeps, at most.
constexpr std::size_t kMaxMembers = 16;

}  // namespace

SharedTx::SharedTx(Pool& pool) : pool_(pool) {}

SharedTx::~SharedTx() = default;

std::size_t SharedTx::Waiting() {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

Result<void> SharedTx::Submit(Job& job) {
  std::unique_lock lock(mu_);
  if (leading_) {
    waiting_.push_back(&job);
    if (!job.cv.wait_for(lock, Pool::kBusyTime, [&] { return job.begun || job.lead; })) {
      std::erase(waiting_, &job);
      return Fail(Wrap(detail::SqliteError(SQLITE_BUSY, "database is locked"), "begin"));
    }
    if (!job.lead) {
      job.cv.wait(lock, [&] { return job.outcome.has_value(); });
      return *job.outcome;
    }
  } else {
    leading_ = true;
  }
  lock.unlock();
  Lead(job);
  return *job.outcome;  // set by this thread
}

SharedTx::Job* SharedTx::TakeNext() {
  std::lock_guard lock(mu_);
  if (waiting_.empty()) return nullptr;
  Job* next = waiting_.front();
  waiting_.pop_front();
  next->begun = true;
  return next;
}

void SharedTx::Lead(Job& first) {
  std::vector<Member> ran = RunOne(first);
  // Under the lock, as a waiting writer's condition lives only while it
  // waits, and it reads what it waits for under the lock. The next leader
  // is woken first: the next transaction waits for it alone.
  std::lock_guard lock(mu_);
  if (waiting_.empty()) {
    leading_ = false;
  } else {
    Job* next = waiting_.front();
    waiting_.pop_front();
    next->lead = true;
    next->cv.notify_one();
  }
  for (Member& m : ran) {
    m.job->outcome = std::move(m.outcome);
    m.job->cv.notify_one();
  }
}

void SharedTx::RunWork(Job& job, Conn& c) {
  try {
    job.cause = job.work(c);
  } catch (...) {
    job.thrown = std::current_exception();
  }
}

Result<void> SharedTx::JoinWork(Job& job, Conn& c) {
  TRY_WRAP(c.Exec("SAVEPOINT shared_tx"), "begin");
  RunWork(job, c);
  bool kept = !job.Failed();
  Result<void> own;
  if (kept) {
    if (auto r = c.Exec("RELEASE shared_tx"); !r) {
      own = Fail(Wrap(r.error(), "commit"));
      kept = false;
    }
  }
  if (!kept && c.InTransaction()) {
    auto undone = c.Exec("ROLLBACK TO shared_tx");
    if (undone) undone = c.Exec("RELEASE shared_tx");
    // Its work cannot be taken out alone, so none is kept.
    if (!undone) tx_detail::Rollback(c);
  }
  if (kept && !c.InTransaction()) own = Fail(Error("commit: the transaction was rolled back"));
  return own;
}

std::vector<SharedTx::Member> SharedTx::RunOne(Job& first) {
  std::vector<Member> ran;
  ran.reserve(kMaxMembers);
  // The turn is taken before the connection is borrowed and ends after it
  // went back, as WithTx does.
  auto turn = pool_.AwaitWriteTurn();
  if (!turn) return {{&first, Fail(Wrap(turn.error(), "begin"))}};
  auto lease = pool_.Borrow(*turn);
  if (!lease) return {{&first, Fail(Wrap(lease.error(), "begin"))}};
  Conn& c = **lease;
  if (auto begun = tx_detail::Begin(c); !begun) return {{&first, Fail(Wrap(begun.error(), "begin"))}};

  RunWork(first, c);
  if (first.Failed()) {
    // The transaction holds this writer's work alone.
    tx_detail::Rollback(c);
    return {{&first, {}}};
  }
  // The engine itself ends the transaction on some failures (a full disk).
  if (!c.InTransaction()) return {{&first, Fail(Error("commit: the transaction was rolled back"))}};
  ran.push_back({&first, {}});

  while (ran.size() < kMaxMembers) {
    Job* job = TakeNext();
    if (!job) break;
    ran.push_back({job, JoinWork(*job, c)});
    if (!c.InTransaction()) {
      // The work of the writers before this one went with it.
      const Error* cause = job->cause;
      const Error gone =
          cause && !cause->App() ? Wrap(*cause, "commit") : Error("commit: the transaction was rolled back");
      for (std::size_t i = 0; i + 1 < ran.size(); ++i) {
        if (ran[i].outcome) ran[i].outcome = Fail(gone);
      }
      return ran;
    }
  }

  Result<void> done;
  if (auto committed = tx_detail::Commit(c); !committed) {
    tx_detail::Rollback(c);
    done = Fail(Wrap(committed.error(), "commit"));
  }
  for (Member& m : ran) {
    if (m.outcome) m.outcome = done;
  }
  return ran;
}

}  // namespace tavro::db
