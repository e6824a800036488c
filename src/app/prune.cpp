/*
 * Deletes outdated rows from a background thread: the loop in StartPruner borrows a pooled
 * connection, runs PruneOnce, then sleeps for the interval or until a stop. Both the caller's
 * token and the returned function can end it. The pool and the clock are held by reference, so
 * they must outlive the thread.
 */
#include "app/prune.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "db/time.hpp"
#include "idem/idem.hpp"
#include "logging/logging.hpp"

namespace tavro::app {

void PruneOnce(std::stop_token stop, db::Conn& conn, Instant now) {
  auto keys = idem::Prune(conn, now - std::chrono::hours(168));
  // A failure here also leaves the approvals to the next run.
  if (!keys) {
    if (!stop.stop_requested()) logging::Warn("prune idempotency keys", {{"err", keys.error()}});
    return;
  }
  auto approvals =
      conn.Exec("DELETE FROM approval WHERE expires_at < ?", {db::FormatTime(now - std::chrono::hours(24))});
  if (!approvals) {
    if (!stop.stop_requested()) logging::Warn("prune approvals", {{"err", approvals.error()}});
    return;
  }
  if (*keys > 0 || *approvals > 0)
    logging::Info("pruned", {{"idempotency_keys", *keys}, {"approvals", *approvals}});
}

std::function<void()> StartPruner(std::stop_token stop, db::Pool& pool, const Clock& clock,
                                  std::chrono::milliseconds interval) {
  auto task = std::make_shared<std::jthread>([&pool, &clock, interval, outer = stop](std::stop_token own) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::stop_callback forward(outer, [&] { cv.notify_all(); });
    for (;;) {
      // The lease ends with this if statement, so no connection is held through the long wait.
      if (auto conn = pool.Borrow(); conn) {
        PruneOnce(own, **conn, clock.Now());
      } else if (!own.stop_requested()) {
        logging::Warn("prune idempotency keys", {{"err", conn.error()}});
      }
      std::unique_lock lock(mu);
      // The wait returns the predicate's value, which is true only for the outer token. A timeout
      // and a stop through `own` can both give false, and the next line tells them apart.
      if (cv.wait_for(lock, own, interval, [&] { return outer.stop_requested(); })) return;
      if (own.stop_requested()) return;
    }
  });
  return [task] {
    task->request_stop();
    if (task->joinable()) task->join();
  };
}

}  // namespace tavro::app
