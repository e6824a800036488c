/*
 * Runs the clean-up on a temporary database at a fixed time, so rows can be placed to the second
 * around each cut-off. The fixture's helpers each borrow a connection for one call only, and its
 * user u1 is the one the key and approval rows refer to. One test calls PruneOnce directly through
 * Run; the other starts the real thread and polls for its effect.
 */
#include "app/prune.hpp"

#include <gtest/gtest.h>

#include "db/testing.hpp"
#include "db/time.hpp"
#include "logging/logging.hpp"

namespace tavro::app {
namespace {

using namespace std::chrono;

const Instant kNow = sys_days(year(2026) / 3 / 10) + hours(9);

class Prune : public ::testing::Test {
 protected:
  void SetUp() override {
    auto lease = t_.pool().Borrow();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(
        (*lease)->Exec("INSERT INTO user (id, name, role, pin_hash, created_at) VALUES "
                       "('u1', 'Ama', 'owner', 'x', ?)",
                       {db::FormatTime(kNow)}));
  }
  void Key(const std::string& key, Instant created) {
    auto lease = t_.pool().Borrow();
    ASSERT_TRUE(
        (*lease)->Exec("INSERT INTO idempotency_key (key, user_id, request_hash, status_code, "
                       "response_json, created_at) VALUES (?, 'u1', 'h', 201, '{}', ?)",
                       {key, db::FormatTime(created)}));
  }
  // Only the expiry varies, because PruneOnce selects approvals by expires_at alone; created_at is
  // kNow for each row.
  void Approval(const std::string& token, Instant expires) {
    auto lease = t_.pool().Borrow();
    ASSERT_TRUE(
        (*lease)->Exec("INSERT INTO approval (token_hash, approver_id, purpose, scope, expires_at, "
                       "created_at) VALUES (?, 'u1', 'p', 's', ?, ?)",
                       {token, db::FormatTime(expires), db::FormatTime(kNow)}));
  }
  // Reads the first column only, so the query must put the text to compare there.
  std::vector<std::string> Left(const char* sql) {
    auto lease = t_.pool().Borrow();
    std::vector<std::string> out;
    auto rows = (*lease)->Query(sql);
    EXPECT_TRUE(rows);
    for (const auto& row : *rows) out.push_back(row.Text(0));
    return out;
  }
  void Run(Instant now) {
    auto lease = t_.pool().Borrow();
    // A default stop token can never be requested, so a failed clean-up would be logged and not
    // passed over in silence.
    PruneOnce(std::stop_token{}, **lease, now);
  }
  db::TempDB t_;
};

TEST_F(Prune, DeletesOnlyPastTheirCutOffs) {
  // One second past 168 hours goes, while exactly 168 hours stays: the cut-off itself is not
  // included.
  Key("old", kNow - hours(168) - seconds(1));
  Key("week", kNow - hours(168));
  Key("recent", kNow - hours(144));
  // Expired 25 hours ago is past the 24-hour margin; 23 hours ago is expired too, but still kept.
  Approval("late", kNow - hours(25));
  Approval("recent", kNow - hours(23));

  logging::Capture log;
  Run(kNow);
  EXPECT_EQ(Left("SELECT key FROM idempotency_key ORDER BY key"),
            (std::vector<std::string>{"recent", "week"}));
  EXPECT_EQ(Left("SELECT token_hash FROM approval"), (std::vector<std::string>{"recent"}));
  // Both counts share one line, written only after both deletions succeeded.
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("\"idempotency_keys\":1"), std::string::npos) << log.Lines()[0];
  EXPECT_NE(log.Lines()[0].find("\"approvals\":1"), std::string::npos);

  // Nothing left to delete: nothing is logged.
  Run(kNow);
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST_F(Prune, TaskRunsAtOnceAndStops) {
  Key("old", kNow - hours(200));
  // The task keeps a reference to this clock, so the clock must outlive the thread that stop()
  // joins.
  FakeClock clock(kNow);
  auto stop = StartPruner(std::stop_token{}, t_.pool(), clock, hours(24));
  // The bounds only keep a hang from holding the run.
  const auto deadline = steady_clock::now() + minutes(2);
  // With a 24-hour interval the key can only vanish before the deadline if the first run comes
  // before the first wait.
  while (!Left("SELECT key FROM idempotency_key").empty() && steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(Left("SELECT key FROM idempotency_key").empty());
  const auto before = steady_clock::now();
  stop();  // must not wait out the 24-hour interval
  EXPECT_LT(steady_clock::now() - before, minutes(2));
}

}  // namespace
}  // namespace tavro::app
