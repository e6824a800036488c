// The daily clean-up: idempotency keys older than 7 days and approvals that
// expired more than 24 hours ago.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "base/clock.hpp"
#include "db/conn.hpp"
#include "db/pool.hpp"

namespace tavro::app {

// Prunes at once, then every `interval`, until the returned function is
// called; that function stops the task and waits for it.
std::function<void()> StartPruner(std::stop_token stop, db::Pool& pool, const Clock& clock,
                                  std::chrono::milliseconds interval);

// One clean-up at `now`. Failures are logged (nothing when `stop` was
// requested) and the next run tries again.
void PruneOnce(std::stop_token stop, db::Conn& conn, Instant now);

}  // namespace tavro::app
