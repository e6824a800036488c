#include "db/tx.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "apperr/apperr.hpp"
#include "db/errors.hpp"
#include "db/testing.hpp"

namespace tavro::db {
namespace {

class WithTxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = t_.pool().Read([](Conn& c) -> Result<void> {
      TRY(c.Exec("CREATE TABLE item (id INTEGER PRIMARY KEY, n INTEGER NOT NULL)"));
      TRY(c.Exec("INSERT INTO item VALUES (1, 0)"));
      return {};
    });
    ASSERT_TRUE(made);
  }
  std::int64_t rows() {
    auto r = t_.pool().Read([](Conn& c) { return c.QueryRow("SELECT count(*) FROM item"); });
    return r && *r ? (*r)->Int(0) : -1;
  }
  TempDB t_{false};
};

TEST_F(WithTxTest, CommitsAndHandsBackTheValue) {
  auto r = WithTx(t_.pool(), [](Conn& c) -> Result<int> {
    EXPECT_TRUE(c.InTransaction());
    TRY(c.Exec("INSERT INTO item VALUES (2, 0)"));
    return 42;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 42);
  EXPECT_EQ(rows(), 2);
}

TEST_F(WithTxTest, AnErrorRollsBackAndComesBackUnwrapped) {
  const apperr::Error closed = apperr::Conflict("day_closed", "That day is closed.");
  auto r = WithTx(t_.pool(), [&](Conn& c) -> Result<void> {
    TRY(c.Exec("INSERT INTO item VALUES (2, 0)"));
    return Fail(closed);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "day_closed: That day is closed.");
  auto app = apperr::As(r.error());
  ASSERT_TRUE(app);
  EXPECT_EQ(app->kind, apperr::Kind::Conflict);
  EXPECT_EQ(app->code, "day_closed");
  EXPECT_EQ(rows(), 1);
}

TEST_F(WithTxTest, AnExceptionRollsBackAndGoesOn) {
  EXPECT_THROW((void)WithTx(t_.pool(),
                            [](Conn& c) -> Result<void> {
                              (void)c.Exec("INSERT INTO item VALUES (2, 0)");
                              throw std::runtime_error("boom");
                            }),
               std::runtime_error);
  EXPECT_EQ(rows(), 1);
  // No transaction was left open: a writer gets the lock at once, and so
  // does every pooled connection.
  std::vector<Pool::Lease> held;
  for (int i = 0; i < 4; ++i) {
    auto l = t_.pool().Borrow();
    ASSERT_TRUE(l);
    EXPECT_FALSE((*l)->InTransaction());
    held.push_back(std::move(*l));
  }
  held.clear();
  auto again = WithTx(t_.pool(), [](Conn& c) { return c.Exec("INSERT INTO item VALUES (3, 0)"); });
  EXPECT_TRUE(again) << again.error().Text();
}

TEST_F(WithTxTest, AFailedStatementInsideRollsBackEverything) {
  auto r = WithTx(t_.pool(), [](Conn& c) -> Result<void> {
    TRY(c.Exec("INSERT INTO item VALUES (2, 0)"));
    TRY(c.Exec("INSERT INTO item VALUES (1, 0)"));  // primary key taken
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsUniqueViolation(r.error()));
  EXPECT_EQ(rows(), 1);
}

TEST_F(WithTxTest, ReadsOutsideDoNotSeeAnOpenTransaction) {
  auto r = WithTx(t_.pool(), [&](Conn& c) -> Result<void> {
    TRY(c.Exec("INSERT INTO item VALUES (2, 0)"));
    EXPECT_EQ(rows(), 1) << "a read borrowed the writer's connection";
    return {};
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(rows(), 2);
}

TEST_F(WithTxTest, WritersKeepOneConnectionWhileReadsTakeTheOthers) {
  // total_changes() counts the rows its own connection changed since it
  // was opened.
  const auto write = [&](int id) {
    auto r = WithTx(t_.pool(), [&](Conn& c) -> Result<std::int64_t> {
      TRY(c.Exec("INSERT INTO item VALUES (?, 0)", {id}));
      return TRY(c.QueryRow("SELECT total_changes()"))->Int(0);
    });
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : -1;
  };
  EXPECT_EQ(write(2), 1);
  // A read now takes the connection that came back last.
  auto reader = t_.pool().Borrow();
  ASSERT_TRUE(reader);
  EXPECT_EQ(write(3), 2) << "the second write ran on another connection than the first";
}

TEST_F(WithTxTest, EightWritersAtOnceLoseNoUpdate) {
  // Each transaction reads the counter and writes it back plus one; if two
  // ever interleaved, an increment would be lost.
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> failures{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < kEach; ++j) {
        auto r = WithTx(t_.pool(), [](Conn& c) -> Result<void> {
          auto row = TRY(c.QueryRow("SELECT n FROM item WHERE id = 1"));
          TRY(c.Exec("UPDATE item SET n = ? WHERE id = 1", {row->Int(0) + 1}));
          return {};
        });
        if (!r) {
          ADD_FAILURE() << r.error().Text();
          ++failures;
        }
      }
    });
  }
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
  auto n = t_.pool().Read([](Conn& c) { return c.QueryRow("SELECT n FROM item WHERE id = 1"); });
  ASSERT_TRUE(n && *n);
  EXPECT_EQ((*n)->Int(0), kThreads * kEach);
}

TEST_F(WithTxTest, AStreamOfShortWritesCannotKeepAnotherWriterWaiting) {
  // Other threads write one short transaction after another (one is enough
  // to keep the engine's lock busy nearly all the time). A writer that asks
  // meanwhile must get in once those already waiting have had their turn,
  // not when it happens to ask at the right moment.
  constexpr int kThreads = 1;
  std::atomic<bool> stop = false;
  std::atomic<std::int64_t> commits = 0;
  std::vector<std::jthread> stream;
  for (int i = 0; i < kThreads; ++i) {
    stream.emplace_back([&] {
      while (!stop) {
        auto r = WithTx(t_.pool(), [&](Conn& c) -> Result<void> {
          TRY(c.Exec("UPDATE item SET n = n + 1 WHERE id = 1"));
          ++commits;
          return {};
        });
        if (!r) ADD_FAILURE() << r.error().Text();
      }
    });
  }
  while (commits < 50) std::this_thread::yield();
  for (int round = 0; round < 5; ++round) {
    const std::int64_t asked = commits;
    std::int64_t ahead = -1;
    auto r = WithTx(t_.pool(), [&](Conn& c) -> Result<void> {
      ahead = commits - asked;
      TRY(c.Exec("INSERT INTO item VALUES (?, 0)", {round + 10}));
      return {};
    });
    ASSERT_TRUE(r) << r.error().Text();
    // At most the writers already waiting go first (with room for a thread
    // preempted between reading the count and asking); without turns it
    // is tens to hundreds.
    EXPECT_LE(ahead, 2 * kThreads) << "short writes went ahead of a writer that asked before them";
  }
  stop = true;
  stream.clear();
  EXPECT_EQ(rows(), 6);
}

TEST_F(WithTxTest, ATurnNotGivenInTimeIsRefusedAndPassedOver) {
  Pool& pool = t_.pool();
  auto first = pool.AwaitWriteTurn();
  ASSERT_TRUE(first);
  // Refused as the engine refuses its lock.
  auto late = pool.AwaitWriteTurn(std::chrono::milliseconds(20));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), "database is locked");
  // The refused ticket must not hold up those behind it.
  auto next = std::async(std::launch::async,
                         [&] { return pool.AwaitWriteTurn(std::chrono::seconds(5)).has_value(); });
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "two turns at once";
  { auto done = std::move(*first); }
  EXPECT_TRUE(next.get());
  // Every turn has ended: a transaction begins at once.
  auto r = WithTx(pool, [](Conn& c) { return c.Exec("INSERT INTO item VALUES (2, 0)"); });
  EXPECT_TRUE(r) << r.error().Text();
}

TEST_F(WithTxTest, ASnapshotKeepsItsStateWhileAWriterCommits) {
  Conn* used = nullptr;
  auto r = WithSnapshot(t_.pool(), [&](Conn& c) -> Result<std::int64_t> {
    used = &c;
    const auto before = TRY(c.QueryRow("SELECT count(*) FROM item"))->Int(0);
    // The writer neither waits for the snapshot nor is seen by it.
    auto wrote = WithTx(t_.pool(), [](Conn& w) { return w.Exec("INSERT INTO item VALUES (2, 0)"); });
    EXPECT_TRUE(wrote) << wrote.error().Text();
    EXPECT_EQ(rows(), 2);
    const auto after = TRY(c.QueryRow("SELECT count(*) FROM item"))->Int(0);
    EXPECT_EQ(after, before);
    return after;
  });
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, 1);
  ASSERT_NE(used, nullptr);
  EXPECT_FALSE(used->InTransaction());

  // The work's own error comes back unchanged, and the snapshot still ends.
  const apperr::Error missing = apperr::NotFound("not_found", "No such item.");
  auto failed = WithSnapshot(t_.pool(), [&](Conn& c) -> Result<void> {
    used = &c;
    TRY(c.QueryRow("SELECT n FROM item"));
    return Fail(missing);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "not_found: No such item.");
  EXPECT_FALSE(used->InTransaction());
}

}  // namespace
}  // namespace tavro::db
