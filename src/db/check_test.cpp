/*
 * Tests the quick check on an intact database and on one whose file was overwritten in the middle.
 */
#include "db/check.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "db/errors.hpp"
#include "db/testing.hpp"
#include "db/tx.hpp"

namespace tavro::db {
namespace {

TEST(QuickCheck, PassesOnAHealthyFile) {
  TempDB t;
  EXPECT_TRUE(QuickCheck(t.pool()));
}

TEST(QuickCheck, DamagedPagesAreCorrupt) {
  TempDB t;
  auto filled = WithTx(t.pool(), [](Conn& c) -> Result<void> {
    // 2000 values of 200 bytes come to 400000 bytes, enough for the 262144 asked for below.
    for (int i = 0; i < 2000; ++i)
      TRY(c.Exec("INSERT INTO setting VALUES (?, ?, 't')",
                 {"key-" + std::to_string(i), std::string(200, 'v')}));
    return {};
  });
  ASSERT_TRUE(filled);
  // Closed first, so the damage is done to a file not in use and is read from disk after Reopen.
  t.Close();
  {
    // Scribble over pages well past the header, where the table and its
    // index live.
    std::FILE* f = std::fopen(t.path().c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    ASSERT_GT(size, 64 * 4096);
    const std::string junk(16 * 4096, '\x5a');
    std::fseek(f, size / 2, SEEK_SET);
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  t.Reopen();
  auto r = QuickCheck(t.pool());
  ASSERT_FALSE(r);
  // The corruption must still be recognised through an added layer of context.
  EXPECT_TRUE(IsCorrupt(Wrap(r.error(), "open database"))) << r.error().Text();
}

}  // namespace
}  // namespace tavro::db
