/*
 * Runs InsertRows against a real database, first with row counts that need no statement, one or
 * several, then with input that must be refused. Each test makes its own small table and reads it
 * back to see what was written.
 */
#include "db/rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/errors.hpp"
#include "db/testing.hpp"

namespace tavro::db {
namespace {

TEST(InsertRows, EveryRowGoesInInTheOrderGivenWhateverTheCount) {
  TempDB t(false);
  // Around the largest statement and its halves, and none at all.
  for (const int n : {0, 1, 3, 63, 64, 65, 200}) {
    auto got = t.pool().Read([&](Conn& c) -> Result<std::vector<Row>> {
      TRY(c.ExecScript("DROP TABLE IF EXISTS r; CREATE TABLE r (n INTEGER, s TEXT, k TEXT)"));
      // The texts are all made before the first argument, so the vector no longer grows, and moves
      // its strings, once arguments are built from them.
      std::vector<std::string> texts;
      for (int i = 0; i < n; ++i) texts.push_back("row " + std::to_string(i));
      std::vector<Arg> args;
      for (int i = 0; i < n; ++i) args.insert(args.end(), {i, texts[static_cast<std::size_t>(i)]});
      // Three columns but two arguments a row: the literal 'x' has no placeholder and so takes
      // none.
      TRY(InsertRows(c, "INSERT INTO r (n, s, k) VALUES ", "(?, ?, 'x')", args));
      // The table is new for each count, so rowids rise in the order of insertion.
      return c.Query("SELECT n, s, k FROM r ORDER BY rowid");
    });
    ASSERT_TRUE(got) << n << ": " << got.error().Text();
    ASSERT_EQ(got->size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const Row& r = (*got)[static_cast<std::size_t>(i)];
      EXPECT_EQ(r.Int(0), i) << n;
      EXPECT_EQ(r.Text(1), "row " + std::to_string(i)) << n;
      EXPECT_EQ(r.Text(2), "x");
    }
  }
}

TEST(InsertRows, ARefusedRowFailsItsStatementAndAPartRowIsRefusedBeforeAnything) {
  TempDB t(false);
  auto done = t.pool().Read([](Conn& c) -> Result<std::int64_t> {
    TRY(c.Exec("CREATE TABLE r (n INTEGER UNIQUE)"));
    // Four rows make one statement. The second 2 refuses it whole, so 1, 2 and 3 are not kept
    // either.
    const std::vector<Arg> clash = {1, 2, 3, 2};
    auto refused = InsertRows(c, "INSERT INTO r (n) VALUES ", "(?)", clash);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(!refused && IsUniqueViolation(refused.error()));
    // Three arguments cannot fill rows of two, so the call fails before SQLite sees the column m,
    // which the table lacks.
    const std::vector<Arg> ragged = {1, 2, 3};
    auto bad = InsertRows(c, "INSERT INTO r (n, m) VALUES ", "(?, ?)", ragged);
    EXPECT_FALSE(bad);
    auto row = TRY(c.QueryRow("SELECT COUNT(*) FROM r"));
    return row->Int(0);
  });
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(*done, 0);
}

}  // namespace
}  // namespace tavro::db
