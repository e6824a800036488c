// The start-up's database path from the outside: a damaged file or a file
// from a newer program stops the server with the fatal line and code 4, and
// the file is left exactly as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "process.hpp"
#include "shop_fixture.hpp"

namespace tavro::testing {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Outcome Serve(const TempDir& dir) { return RunToEnd({"serve", "--data-dir", dir.path(), "--port", "0"}); }

TEST(StartupDatabase, DamagedFileIsFatalAndKept) {
  TempDir dir;
  const std::string db = dir.path() + "/tavro.db";
  std::string junk(8192, '\0');
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) % 251);
  std::ofstream(db, std::ios::binary) << junk;

  Outcome o = Serve(dir);
  EXPECT_EQ(o.code, 4) << o.err;
  EXPECT_NE(
      o.err.find("TAVRO_FATAL Tavro's data is damaged and no good backup was found. Do not delete anything. "
                 "Contact support.\n"),
      std::string::npos)
      << o.err;
  // Set aside under a dated name, byte for byte.
  EXPECT_FALSE(std::filesystem::exists(db));
  std::vector<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("tavro.db.damaged-")) kept.push_back(e.path().string());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Slurp(kept[0]), junk);
}

// After a crash the write-ahead journal can hold committed work that is not
// in the main file yet. A damaged main file goes aside with that journal,
// byte for byte: the check that finds the damage must not let SQLite
// checkpoint and delete it on the way.
TEST(StartupDatabase, DamagedFileKeepsItsJournal) {
  RunningShop shop;
  ASSERT_NO_FATAL_FAILURE(shop.Start());
  // A clean stop puts the shop into the main file; the sales of the next
  // run stay in the journal when that run is killed.
  shop.server().Signal(SIGTERM);
  ASSERT_EQ(shop.server().Wait(), 0);
  ASSERT_NO_FATAL_FAILURE(shop.Restart());
  for (const char* name : {"Esi", "Kofi", "Yaw"}) {
    auto made = shop.Call(shop.owner, "POST", "/api/customers",
                          R"({"name":")" + std::string(name) + R"(","no_limit":true})");
    ASSERT_EQ(made.status, 201) << made.body;
  }
  shop.server().Signal(SIGKILL);
  ASSERT_TRUE(shop.server().Wait());
  const std::string dir = shop.dir().path(), db = dir + "/tavro.db";
  const std::string journal = Slurp(db + "-wal");
  ASSERT_FALSE(journal.empty()) << "the kill left no journal to keep";
  std::filesystem::remove_all(dir + "/backups");  // no snapshot to recover from

  // Every page after the first becomes noise; the pages the journal holds
  // would still read well, the rest cannot.
  std::string file = Slurp(db);
  const std::size_t page = (static_cast<unsigned char>(file[16]) << 8) | static_cast<unsigned char>(file[17]);
  ASSERT_GT(file.size(), 2 * page);
  for (std::size_t i = page; i < file.size(); ++i) file[i] = static_cast<char>((i * 7919) % 251);
  std::ofstream(db, std::ios::binary | std::ios::trunc) << file;

  Outcome o = RunToEnd({"serve", "--data-dir", dir, "--port", "0"});
  ASSERT_EQ(o.code, 4) << o.err;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with("tavro.db")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[1], names[0] + "-wal");
  EXPECT_EQ(Slurp(dir + "/" + names[0] + "-wal"), journal);
}

TEST(StartupDatabase, NewerSchemaIsFatalAndUntouched) {
  TempDir dir;
  // A first start makes and migrates the database.
  {
    Process first({"serve", "--data-dir", dir.path(), "--port", "0"});
    ASSERT_TRUE(first.WaitReady()) << first.Stderr();
    first.Signal(SIGTERM);
    ASSERT_EQ(first.Wait(), 0);
  }
  const std::string db = dir.path() + "/tavro.db";
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h,
                         "INSERT INTO goose_db_version (version_id, is_applied) SELECT MAX(version_id) + 1, "
                         "1 FROM goose_db_version",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(h);
  const std::string before = Slurp(db);

  Outcome o = Serve(dir);
  EXPECT_EQ(o.code, 4) << o.err;
  EXPECT_NE(
      o.err.find("TAVRO_FATAL This shop's data was saved by a newer version of Tavro. Install the latest "
                 "version to open it.\n"),
      std::string::npos)
      << o.err;
  EXPECT_EQ(Slurp(db), before);
}

}  // namespace
}  // namespace tavro::testing
