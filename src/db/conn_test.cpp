/*
 * Runs statements, row reading and the JSON list helpers against a real temporary database, then
 * checks what the pool sets up on its connections and how opening a junk file fails. Most bodies
 * sit in a lambda given to Read: TRY hands the first error out through the lambda's Result, and
 * the test asserts on it afterwards, since a fatal ASSERT cannot return from a function that
 * yields a value. Expected failures are instead checked one by one on a borrowed connection.
 */
#include "db/conn.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "db/errors.hpp"
#include "db/pool.hpp"
#include "db/testing.hpp"

namespace tavro::db {
namespace {

TEST(Conn, BindsEveryKindAndReadsItBack) {
  TempDB t(false);
  auto r = t.pool().Read([](Conn& c) -> Result<std::optional<Row>> {
    TRY(c.Exec("CREATE TABLE v (i INTEGER, d REAL, s TEXT, e TEXT, b BLOB, n TEXT, o TEXT, f INTEGER)"));
    const std::string empty;
    const std::optional<std::string> none;
    const std::optional<std::int64_t> some = 7;
    // The integer is -(2^53 + 1), which a double cannot hold: it would come back ending in 992.
    // The texts with a NUL inside carry an explicit length, or they would end at the NUL.
    std::int64_t changed = TRY(c.Exec("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                                      {std::int64_t{-9'007'199'254'740'993}, 2.5, std::string_view("h\0i", 3),
                                       empty, Blob{std::string_view("\x00\xff", 2)}, none, some, true}));
    EXPECT_EQ(changed, 1);
    return c.QueryRow("SELECT i, d, s, e, b, n, o, f, typeof(e), typeof(b) FROM v");
  });
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(*r);
  const Row& row = **r;
  EXPECT_EQ(row.Int(0), -9'007'199'254'740'993);  // not squeezed through a double
  EXPECT_EQ(row.Double(1), 2.5);
  EXPECT_EQ(row.Text(2), std::string("h\0i", 3));
  EXPECT_FALSE(row.IsNull(3)) << "an empty text is a text, not NULL";
  EXPECT_EQ(row.Text(8), "text");
  EXPECT_EQ(row.Text(9), "blob");
  EXPECT_EQ(row.Text(4), std::string("\x00\xff", 2));
  EXPECT_TRUE(row.IsNull(5));
  EXPECT_EQ(row.OptText(5), std::nullopt);
  // Text gives "" for NULL as well, so only IsNull or OptText tells the two apart.
  EXPECT_EQ(row.Text(5), "");
  EXPECT_EQ(row.OptInt(6), 7);
  EXPECT_TRUE(row.Bool(7));
}

TEST(Conn, EachReadsRowsInPlaceAsQueryCopiesThem) {
  TempDB t(false);
  auto r = t.pool().Read([](Conn& c) -> Result<void> {
    TRY(c.Exec("CREATE TABLE v (k INTEGER, s TEXT)"));
    // '12x' cannot become an integer, so the INTEGER column keeps it as text, and text sorts above
    // every number: k > 0 selects all three rows. The NULL and the '7' make both readers convert
    // in the same way.
    TRY(c.Exec("INSERT INTO v VALUES (1, ?), (2, NULL), ('12x', '7')", {std::string_view("a\0b", 3)}));
    const char* sql = "SELECT k, s FROM v WHERE k > ? ORDER BY rowid";
    const std::vector<Row> copied = TRY(c.Query(sql, {0}));
    std::size_t seen = 0;
    TRY(c.Each(sql, {0}, [&](const RowView& row) -> Result<void> {
      // at() throws if Each yields more rows than Query did; the count after the walk catches
      // fewer.
      const Row& want = copied.at(seen++);
      EXPECT_EQ(row.Int(0), want.Int(0));
      EXPECT_EQ(row.Text(0), want.Text(0));
      EXPECT_EQ(row.IsNull(1), want.IsNull(1));
      EXPECT_EQ(row.Text(1), want.Text(1));
      EXPECT_EQ(row.Int(1), want.Int(1));
      return {};
    }));
    EXPECT_EQ(seen, 3u);

    // A failure stops the walk, comes back unchanged, and leaves the
    // statement ready for the next use.
    seen = 0;
    auto stopped = c.Each(sql, {0}, [&](const RowView&) -> Result<void> {
      ++seen;
      return Fail("enough");
    });
    EXPECT_FALSE(stopped);
    EXPECT_EQ(seen, 1u);
    // The same SQL again, now bound to 1: only 2 and '12x' pass. A binding left over from the
    // stopped walk would give 3 rows.
    EXPECT_EQ(TRY(c.Query(sql, {1})).size(), 2u);
    return {};
  });
  ASSERT_TRUE(r) << r.error().Text();
}

TEST(Conn, NullStringKeepsABlankButNotAnEmptyText) {
  TempDB t(false);
  auto r = t.pool().Read([](Conn& c) -> Result<std::vector<Row>> {
    TRY(c.Exec("CREATE TABLE v (s TEXT)"));
    TRY(c.Exec("INSERT INTO v VALUES (?)", {NullString("")}));
    TRY(c.Exec("INSERT INTO v VALUES (?)", {NullString(" ")}));
    return c.Query("SELECT s FROM v ORDER BY rowid");
  });
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_TRUE((*r)[0].IsNull(0));
  EXPECT_EQ((*r)[1].OptText(0), " ");
}

TEST(Conn, JsonTextsComeBackOutOfJsonEachAsGiven) {
  TempDB t(false);
  // The empty text comes first to test the comma logic; 0x1f is the last byte that needs an
  // escape, 0x7f the first control character after it that goes out raw.
  const std::vector<std::string> texts = {"",         "plain",   "quote \" and \\ back", "tab\t line\n",
                                          "\x1f\x7f", "Öl & <b>"};
  const std::string list = JsonTexts(texts);
  // For an array, key is the element's index, so the order of the list is kept.
  auto r =
      t.pool().Read([&](Conn& c) { return c.Query("SELECT value FROM json_each(?) ORDER BY key", {list}); });
  ASSERT_TRUE(r) << r.error().Text() << " for " << list;
  std::vector<std::string> got;
  for (const Row& row : *r) got.push_back(row.Text(0));
  EXPECT_EQ(got, texts);
  EXPECT_EQ(JsonTexts({}), "[]");

  const std::vector<std::int64_t> ints = {0, -1, 42, INT64_MIN, INT64_MAX};
  const std::string numbers = JsonInts(ints);
  auto n = t.pool().Read([&](Conn& c) {
    return c.Query("SELECT value, typeof(value) FROM json_each(?) ORDER BY key", {numbers});
  });
  ASSERT_TRUE(n) << n.error().Text() << " for " << numbers;
  std::vector<std::int64_t> back;
  for (const Row& row : *n) {
    EXPECT_EQ(row.Text(1), "integer");
    back.push_back(row.Int(0));
  }
  EXPECT_EQ(back, ints);
  EXPECT_EQ(JsonInts({}), "[]");
}

TEST(Conn, RefusesMisuseInsteadOfGuessing) {
  TempDB t(false);
  auto& pool = t.pool();
  auto lease = pool.Borrow();
  ASSERT_TRUE(lease);
  Conn& c = **lease;
  ASSERT_TRUE(c.Exec("CREATE TABLE v (a, b)"));
  // Too few or too many arguments would otherwise bind NULL or be ignored.
  EXPECT_FALSE(c.Exec("INSERT INTO v VALUES (?, ?)", {1}));
  EXPECT_FALSE(c.Exec("INSERT INTO v VALUES (?)", {1, 2}));
  // Only the first of two statements would run.
  EXPECT_FALSE(c.Exec("INSERT INTO v VALUES (1, 2); DROP TABLE v"));
  // Zero rows shows that no refused insert ran, and that the query works at all shows v was not
  // dropped.
  auto count = c.QueryRow("SELECT count(*) FROM v");
  ASSERT_TRUE(count);
  EXPECT_EQ((*count)->Int(0), 0);
  EXPECT_FALSE(c.QueryRow("SELECT nothing FROM v"));
  // No matching row is a success holding an empty optional, unlike the unknown column above, which
  // is an error.
  auto none = c.QueryRow("SELECT a FROM v");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(Conn, ACachedStatementSurvivesASchemaChange) {
  TempDB t(false);
  auto r = t.pool().Read([](Conn& c) -> Result<std::vector<Row>> {
    TRY(c.Exec("CREATE TABLE v (a)"));
    TRY(c.Exec("INSERT INTO v VALUES (?)", {1}));
    TRY(c.Query("SELECT * FROM v"));
    TRY(c.Exec("ALTER TABLE v ADD COLUMN b DEFAULT 2"));
    // Same text as the query before the ALTER, so a statement prepared for one column must now
    // return two.
    return c.Query("SELECT * FROM v");
  });
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Size(), 2u);
}

TEST(Pool, EveryConnectionCarriesTheSettings) {
  TempDB t(false);
  // Two leases at once force a second connection.
  auto a = t.pool().Borrow();
  auto b = t.pool().Borrow();
  ASSERT_TRUE(a && b);
  for (Conn* c : {&**a, &**b}) {
    // The journal mode is stored in the database file, but the other three belong to a connection,
    // so the second one must have set them itself.
    const std::pair<const char*, const char*> want[] = {{"PRAGMA journal_mode", "wal"},
                                                        {"PRAGMA synchronous", "2"},
                                                        {"PRAGMA foreign_keys", "1"},
                                                        {"PRAGMA busy_timeout", "10000"}};
    for (auto [pragma, value] : want) {
      auto row = c->QueryRow(pragma);
      ASSERT_TRUE(row && *row);
      EXPECT_EQ((*row)->Text(0), value) << pragma;
    }
  }
}

TEST(Pool, OpenOfAFileThatIsNotADatabaseIsCorrupt) {
  TempDir dir;
  const std::string path = dir.File("tavro.db");
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string junk(8192, 'x');
    std::fwrite(junk.data(), 1, junk.size(), f);
    // Closed before Open, so that the buffered bytes are in the file when the engine reads it.
    std::fclose(f);
  }
  auto p = Open(path);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Text().starts_with("ping " + path + ": ")) << p.error().Text();
  EXPECT_TRUE(IsCorrupt(p.error()));
  EXPECT_FALSE(IsUniqueViolation(p.error()));
}

}  // namespace
}  // namespace tavro::db
