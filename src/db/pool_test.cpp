#include "db/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "base/quiet.hpp"
#include "db/testing.hpp"

namespace tavro::db {
namespace {

std::int64_t One(Conn& c, std::string_view sql) {
  auto r = c.QueryRow(sql);
  return r && *r ? (*r)->Int(0) : -1;
}

class SideReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = t_.pool().Read([](Conn& c) -> Result<void> {
      TRY(c.Exec("CREATE TABLE item (n INTEGER PRIMARY KEY)"));
      TRY(c.Exec("INSERT INTO item VALUES (1), (2), (3)"));
      return {};
    });
    ASSERT_TRUE(made);
  }
  TempDB t_{false};
};

// Readers split each read into parts while a writer keeps committing: every
// part must read the state the caller's own connection reads, whether the
// parts ran side by side or the caller was left to read alone.
TEST_F(SideReadsTest, EveryPartReadsTheCallersStateWhileAWriterCommits) {
  Pool& pool = t_.pool();
  constexpr int kCommits = 300;
  std::atomic<int> written = 0;
  std::thread writer([&] {
    struct Done {  // the readers stop even when the writer fails
      std::atomic<int>& written;
      ~Done() { written = kCommits; }
    } done{written};
    auto lease = pool.Borrow();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->Exec("PRAGMA synchronous = OFF"));  // commits as fast as they come
    for (; written < kCommits; ++written) {
      ASSERT_TRUE((*lease)->Exec("INSERT INTO item SELECT max(n) + 1 FROM item"));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const Pool::Part kParts[] = {{"SELECT count(*) FROM item", {}},
                               {"SELECT max(n) FROM item", {}},
                               {"SELECT n FROM item WHERE n > (SELECT max(n) FROM item) - 3", {}}};
  std::atomic<int> side = 0, alone = 0;
  auto reader = [&] {
    for (int i = 0; i < 50 || written < kCommits; ++i) {
      auto lease = pool.Borrow();
      ASSERT_TRUE(lease);
      Conn& c = **lease;
      auto got = pool.ReadSideBySide(c, kParts);
      ASSERT_TRUE(got) << got.error().Text();
      ASSERT_TRUE(c.InTransaction());
      const std::int64_t n = One(c, "SELECT count(*) FROM item");
      if (!*got) {
        ++alone;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        EXPECT_EQ(One(c, "SELECT max(n) FROM item"), n);  // still the state it began with
        continue;
      }
      ++side;
      const auto& parts = **got;
      ASSERT_EQ(parts.size(), 3u);
      EXPECT_EQ(parts[0], std::vector<std::int64_t>{n});
      EXPECT_EQ(parts[1], std::vector<std::int64_t>{n});
      EXPECT_EQ(parts[2], (std::vector<std::int64_t>{n - 2, n - 1, n}));
    }
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) readers.emplace_back(reader);
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_GT(side, 0) << alone << " reads were left to read alone";
}

TEST_F(SideReadsTest, AFailingPartFailsTheReadAndLeavesNoPartInsideARead) {
  Pool& pool = t_.pool();
  {
    auto lease = pool.Borrow();
    ASSERT_TRUE(lease);
    const Pool::Part kParts[] = {{"SELECT n FROM item", {}}, {"SELECT n FROM no_such_table", {}}};
    auto got = pool.ReadSideBySide(**lease, kParts);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Text().find("no such table"), std::string::npos) << got.error().Text();
  }
  // No part's connection was left inside its read: the next read on them
  // begins afresh and sees a write made since.
  ASSERT_TRUE(pool.Read([](Conn& c) { return c.Exec("INSERT INTO item VALUES (4)"); }));
  auto lease = pool.Borrow();
  ASSERT_TRUE(lease);
  const Arg two[] = {2};
  const Pool::Part kParts[] = {{"SELECT n FROM item WHERE n > ?", two}, {"SELECT count(*) FROM item", {}}};
  auto got = pool.ReadSideBySide(**lease, kParts);
  ASSERT_TRUE(got && *got) << (got ? "not side by side" : got.error().Text());
  EXPECT_EQ((**got)[0], (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ((**got)[1], std::vector<std::int64_t>{4});

  pool.SetSideReads(false);
  auto lease2 = pool.Borrow();
  ASSERT_TRUE(lease2);
  auto off = pool.ReadSideBySide(**lease2, kParts);
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);
  EXPECT_TRUE((*lease2)->InTransaction());
}

// Going quiet closes the idle readers and the side reads' connections, not
// a lease in use; the reads after it open new ones, and every reader, whose
// file is mapped, sees each commit made since.
TEST_F(SideReadsTest, QuietClosesIdleReadersAndReadsGoOn) {
  Pool& pool = t_.pool();
  const Pool::Part kParts[] = {{"SELECT count(*) FROM item", {}}, {"SELECT max(n) FROM item", {}}};
  const auto sideReads = [&]() -> std::vector<std::vector<std::int64_t>> {
    auto lease = pool.Borrow();
    if (!lease) return {};
    auto got = pool.ReadSideBySide(**lease, kParts);
    return got && *got ? **got : std::vector<std::vector<std::int64_t>>{};
  };
  ASSERT_EQ(sideReads(), (std::vector<std::vector<std::int64_t>>{{3}, {3}}));
  auto held = pool.Borrow();
  ASSERT_TRUE(held);
  EXPECT_EQ(pool.Read([](Conn& c) { return Result<std::int64_t>(One(c, "SELECT count(*) FROM item")); }), 3);

  RunQuietReleasers();
  EXPECT_EQ(One(**held, "SELECT count(*) FROM item"), 3);  // still open
  ASSERT_TRUE((*held)->Exec("INSERT INTO item VALUES (4)"));
  EXPECT_EQ(pool.Read([](Conn& c) { return Result<std::int64_t>(One(c, "SELECT max(n) FROM item")); }), 4);
  EXPECT_EQ(sideReads(), (std::vector<std::vector<std::int64_t>>{{4}, {4}}));
  ASSERT_TRUE((*held)->Exec("INSERT INTO item VALUES (5)"));
  EXPECT_EQ(sideReads(), (std::vector<std::vector<std::int64_t>>{{5}, {5}}));
}

// The session look-up reads on the writers' connection while the turn is
// free and on a reader's while a writer holds it; a writer that asks during
// such a read gets the writers' connection once the read ends, not a
// second one of its own.
TEST(Pool, AWarmReadBorrowsTheWritersConnectionOnlyWhileTheTurnIsFree) {
  TempDB t(false);
  Pool& pool = t.pool();
  const auto warm = [&] {
    Conn* seen = nullptr;
    EXPECT_TRUE(pool.ReadWarm([&](Conn& c) -> Result<void> {
      seen = &c;
      return {};
    }));
    return seen;
  };
  Conn* writers = nullptr;
  {
    auto turn = pool.AwaitWriteTurn();
    ASSERT_TRUE(turn);
    auto lease = pool.Borrow(*turn);
    ASSERT_TRUE(lease);
    writers = &**lease;
    ASSERT_TRUE((*lease)->Exec("CREATE TABLE item (n INTEGER PRIMARY KEY)"));
  }
  EXPECT_EQ(warm(), writers);
  {
    // A writer holds the turn and has yet to ask for the connection.
    auto turn = pool.AwaitWriteTurn();
    ASSERT_TRUE(turn);
    EXPECT_NE(warm(), writers);
  }

  Conn* lent = nullptr;
  Conn* written_on = nullptr;
  std::jthread writer;
  ASSERT_TRUE(pool.ReadWarm([&](Conn& c) -> Result<void> {
    lent = &c;
    std::atomic<bool> has_turn = false;
    writer = std::jthread([&] {
      auto turn = pool.AwaitWriteTurn();
      has_turn = true;
      if (!turn) return;
      auto lease = pool.Borrow(*turn);
      if (!lease) return;
      written_on = &**lease;
      EXPECT_TRUE((*lease)->Exec("INSERT INTO item VALUES (1)"));
    });
    // The turn was free, so the writer has it at once and asks for the
    // connection while this read still holds it.
    while (!has_turn) std::this_thread::yield();
    return {};
  }));
  writer.join();
  EXPECT_EQ(lent, writers);
  EXPECT_EQ(written_on, writers);
  auto n = pool.Read([](Conn& c) { return c.QueryRow("SELECT count(*) FROM item"); });
  ASSERT_TRUE(n && *n);
  EXPECT_EQ((*n)->Int(0), 1);
}

}  // namespace
}  // namespace tavro::db
