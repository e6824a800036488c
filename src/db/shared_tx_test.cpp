#include "db/shared_tx.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "apperr/apperr.hpp"
#include "db/testing.hpp"
#include "db/tx.hpp"

namespace tavro::db {
namespace {

// The first writer of each test holds its turn until the writers it starts,
// one after another, wait behind it in their order.
class SharedTxTest : public ::testing::Test {
 protected:
  using Work = std::function<Result<void>(Conn&)>;
  void SetUp() override {
    ASSERT_TRUE(
        t_.pool().Read([](Conn& c) { return c.ExecScript("CREATE TABLE item (id INTEGER PRIMARY KEY)"); }));
    ASSERT_TRUE(Write([](Conn& c) { return Insert(c, 1); }));
  }
  Result<void> Write(Work work) { return shared_.Run(work); }
  // Starts a writer on a thread of its own and waits until it waits for
  // its turn.
  void Behind(Work work) {
    const std::size_t before = shared_.Waiting();
    writers_.push_back(
        std::async(std::launch::async, [this, work = std::move(work)] { return Write(work); }));
    while (shared_.Waiting() == before) std::this_thread::yield();
  }
  static Result<void> Insert(Conn& c, int id) {
    TRY(c.Exec("INSERT INTO item VALUES (?)", {id}));
    return {};
  }
  // What is committed, as another connection reads it.
  std::vector<int> Committed() {
    std::vector<int> out;
    auto r = t_.pool().Read([&](Conn& c) {
      return c.Each("SELECT id FROM item ORDER BY id", {}, [&](const RowView& row) -> Result<void> {
        out.push_back(static_cast<int>(row.Int(0)));
        return {};
      });
    });
    EXPECT_TRUE(r) << r.error().Text();
    return out;
  }

  TempDB t_{false};
  SharedTx shared_{t_.pool()};
  std::vector<std::future<Result<void>>> writers_;
};

TEST_F(SharedTxTest, WritersBehindOneJoinItsTransactionEachUndoingOnlyItsOwnWork) {
  const apperr::Error refused = apperr::Conflict("insufficient_stock", "Not enough stock.");
  std::future<Result<void>> outside;
  auto first = Write([&](Conn& c) -> Result<void> {
    TRY(Insert(c, 2));
    // Refused after writing: its row goes, the others stay.
    Behind([&](Conn& w) -> Result<void> {
      TRY(Insert(w, 3));
      return Fail(refused);
    });
    // In the first writer's transaction: it sees the first's row, which no
    // other connection sees yet.
    Behind([&](Conn& w) -> Result<void> {
      EXPECT_EQ(TRY(w.QueryRow("SELECT group_concat(id) FROM item"))->Text(0), "1,2");
      EXPECT_EQ(Committed(), std::vector<int>{1});
      return Insert(w, 4);
    });
    Behind([&](Conn& w) -> Result<void> {
      TRY(Insert(w, 5));
      throw std::runtime_error("boom");
    });
    // Any other writer of the pool waits for the whole of it.
    outside = std::async(std::launch::async, [&] {
      return WithTx(t_.pool(), [&](Conn& w) -> Result<void> {
        EXPECT_EQ(Committed(), (std::vector<int>{1, 2, 4}));
        return Insert(w, 6);
      });
    });
    return {};
  });
  // It came back only once what was handed on with its transaction was
  // committed with it.
  EXPECT_GE(Committed().size(), 3u) << "the first writer returned before its commit";
  ASSERT_TRUE(first) << first.error().Text();
  auto third = writers_[0].get();
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().Text(), "insufficient_stock: Not enough stock.");
  EXPECT_TRUE(writers_[1].get());
  EXPECT_THROW(writers_[2].get(), std::runtime_error);
  EXPECT_TRUE(outside.get());
  EXPECT_EQ(Committed(), (std::vector<int>{1, 2, 4, 6}));
}

TEST_F(SharedTxTest, ACommitThatFailsOrATransactionTheEngineEndedFailsEveryWriterInIt) {
  ASSERT_TRUE(t_.pool().Read([](Conn& c) {
    return c.ExecScript(
        "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE child (id INTEGER PRIMARY KEY, "
        "parent INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);");
  }));
  // The second writer leaves a deferred foreign key unmet, so the commit
  // of both fails.
  auto first = Write([&](Conn& c) -> Result<void> {
    Behind([](Conn& w) -> Result<void> {
      TRY(w.Exec("INSERT INTO child VALUES (1, 99)"));
      return {};
    });
    return Insert(c, 2);
  });
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Text(), "commit: FOREIGN KEY constraint failed");
  auto second = writers_[0].get();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "commit: FOREIGN KEY constraint failed");
  EXPECT_EQ(Committed(), std::vector<int>{1});

  // The second writer's failure ends the whole transaction (as the engine
  // does on a full disk): the first writer's work went with it, and the
  // third begins afresh.
  writers_.clear();
  first = Write([&](Conn& c) -> Result<void> {
    Behind([](Conn& w) -> Result<void> {
      TRY(w.Exec("ROLLBACK"));
      return Fail("database or disk is full");
    });
    Behind([](Conn& w) { return Insert(w, 3); });
    return Insert(c, 2);
  });
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Text(), "commit: database or disk is full");
  EXPECT_FALSE(writers_[0].get());
  EXPECT_TRUE(writers_[1].get());
  EXPECT_EQ(Committed(), (std::vector<int>{1, 3}));
}

TEST_F(SharedTxTest, AWriterWhoseWorkDoesNotBeginInTheBusyTimeGivesUpAndIsNeverRun) {
  bool ran = false;
  Result<void> gave_up;
  auto first = Write([&](Conn& c) -> Result<void> {
    Behind([&](Conn& w) -> Result<void> {
      ran = true;
      return Insert(w, 3);
    });
    // Holds the transaction until the writer behind it has given up.
    gave_up = writers_[0].get();
    return Insert(c, 2);
  });
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_FALSE(gave_up);
  EXPECT_EQ(gave_up.error().Text(), "begin: database is locked");
  EXPECT_FALSE(ran);
  EXPECT_EQ(shared_.Waiting(), 0u);
  EXPECT_EQ(Committed(), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace tavro::db
