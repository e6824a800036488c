// For tests: a database file in a fresh temporary folder, removed again at
// the end. Header-only so any package's tests can use it without linking
// test code into the program.
//
//   db::TempDB t;                  // migrated to the newest version
//   auto& pool = t.pool();
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "base/tempdir.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"

namespace tavro::db {

using TempDir = ::tavro::TempDir;

class TempDB {
 public:
  // Opens tavro.db in a new folder; migrates it unless told not to.
  explicit TempDB(bool migrate = true) {
    Reopen();
    if (!migrate) return;
    if (auto m = Migrate(*pool_); !m) die(m.error());
  }
  Pool& pool() { return *pool_; }
  std::string path() const { return dir_.File("tavro.db"); }
  const TempDir& dir() const { return dir_; }
  // Closes every connection (so the file can be inspected or reopened).
  void Close() { pool_.reset(); }
  void Reopen() {
    auto p = Open(path());
    if (!p) die(p.error());
    pool_ = std::move(*p);
  }

 private:
  [[noreturn]] static void die(const Error& err) {
    std::fprintf(stderr, "test database: %s\n", err.Text().c_str());
    std::abort();
  }
  TempDir dir_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace tavro::db
