// Small write transactions through our database layer against the same
// statements on a bare SQLite connection with the same settings.
//
//   db_bench [--dir FOLDER] [--tx N] [--rounds R]
//
// Each transaction writes one audit entry and upserts one setting, the
// shape of most writes of the shop. Both sides do the same work around the
// statements (a new id, the stored time, the JSON texts), so the difference
// is the layer alone: pool, WithTx, statement lookup, binding. Rounds of the
// two sides alternate so a change in the disk's speed hits both; the median
// round of each is reported, and the ratio is the median of the ratios of
// neighbouring rounds, which a slow stretch of the machine moves least. With synchronous FULL each commit
// waits for the disk, so run it on a RAM folder (--dir /dev/shm) to see the layer's cost against the engine
// rather than against the disk.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audit/audit.hpp"
#include "base/clock.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "settings/settings.hpp"

namespace {

using namespace tavro;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "db_bench: %s\n", what.c_str());
  std::exit(1);
}

std::unique_ptr<db::Pool> openMigrated(const std::string& path) {
  auto pool = db::Open(path);
  if (!pool) die(pool.error().Text());
  if (auto m = db::Migrate(**pool); !m) die(m.error().Text());
  return std::move(*pool);
}

// The same transaction on a bare connection, statements prepared once.
class Bare {
 public:
  explicit Bare(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
      die("open bare connection");
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA synchronous = FULL");
    exec("PRAGMA foreign_keys = ON");
    exec("PRAGMA busy_timeout = 10000");
    begin_ = prepare("BEGIN IMMEDIATE");
    commit_ = prepare("COMMIT");
    audit_ = prepare(
        "INSERT INTO audit_log (id, user_id, action, entity, entity_id, before_json, after_json, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    setting_ = prepare(
        "INSERT INTO setting (key, value_json, updated_at) VALUES (?, ?, ?) "
        "ON CONFLICT (key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at");
  }
  ~Bare() {
    for (sqlite3_stmt* s : {begin_, commit_, audit_, setting_}) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
  }

  void Tx(std::int64_t i) {
    const ordered_json after = {{"n", i}};
    const std::string id = id::New();
    const std::string at = db::FormatTime(SystemClock::Get().Now());
    const std::string after_text = after.dump();
    const std::string value_text = ordered_json(i).dump();
    step(begin_);
    sqlite3_bind_text(audit_, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    sqlite3_bind_null(audit_, 2);
    sqlite3_bind_text(audit_, 3, "bench.write", -1, SQLITE_STATIC);
    sqlite3_bind_text(audit_, 4, "setting", -1, SQLITE_STATIC);
    sqlite3_bind_text(audit_, 5, "bench_counter", -1, SQLITE_STATIC);
    sqlite3_bind_null(audit_, 6);
    sqlite3_bind_text(audit_, 7, after_text.data(), static_cast<int>(after_text.size()), SQLITE_STATIC);
    sqlite3_bind_text(audit_, 8, at.data(), static_cast<int>(at.size()), SQLITE_STATIC);
    step(audit_);
    sqlite3_bind_text(setting_, 1, "bench_counter", -1, SQLITE_STATIC);
    sqlite3_bind_text(setting_, 2, value_text.data(), static_cast<int>(value_text.size()), SQLITE_STATIC);
    sqlite3_bind_text(setting_, 3, at.data(), static_cast<int>(at.size()), SQLITE_STATIC);
    step(setting_);
    step(commit_);
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
      die(sqlite3_errmsg(db_));
    return s;
  }
  void step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) die(sqlite3_errmsg(db_));
    sqlite3_reset(s);
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* audit_ = nullptr;
  sqlite3_stmt* setting_ = nullptr;
};

void ours(db::Pool& pool, std::int64_t i) {
  auto r = db::WithTx(pool, [i](db::Conn& tx) -> Result<void> {
    const ordered_json after = {{"n", i}};
    const Instant now = SystemClock::Get().Now();
    TRY(audit::Record(tx, {.action = "bench.write",
                           .entity = "setting",
                           .entity_id = "bench_counter",
                           .after = &after,
                           .at = now}));
    TRY(settings::Set(tx, "bench_counter", i, now));
    return {};
  });
  if (!r) die(r.error().Text());
}

template <class F>
double ratePerSecond(int n, F&& one) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) one(i);
  const std::chrono::duration<double> took = Clock::now() - start;
  return n / took.count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int per_round = 200, rounds = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir"))
      dir = argv[i + 1];
    else if (!std::strcmp(argv[i], "--tx"))
      per_round = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--rounds"))
      rounds = std::atoi(argv[i + 1]);
    else
      die(std::string("unknown option ") + argv[i]);
  }
  if (per_round <= 0 || rounds <= 0) die("--tx and --rounds want a positive number");
  std::string base =
      (std::filesystem::path(dir.empty() ? std::filesystem::temp_directory_path().string() : dir) /
       "tavro-bench-XXXXXX")
          .string();
  if (mkdtemp(base.data()) == nullptr) die("cannot make a folder in " + dir);

  {
    auto ours_pool = openMigrated(base + "/ours.db");
    openMigrated(base + "/bare.db").reset();
    Bare bare(base + "/bare.db");

    // One untimed round each warms the caches and the files.
    ratePerSecond(per_round / 10 + 1, [&](int i) { bare.Tx(i); });
    ratePerSecond(per_round / 10 + 1, [&](int i) { ours(*ours_pool, i); });

    std::vector<double> bare_rates, our_rates;
    for (int r = 0; r < rounds; ++r) {
      bare_rates.push_back(ratePerSecond(per_round, [&](int i) { bare.Tx(i); }));
      our_rates.push_back(ratePerSecond(per_round, [&](int i) { ours(*ours_pool, i); }));
    }
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) ratios.push_back(bare_rates[r] / our_rates[r]);
    const double b = median(bare_rates), o = median(our_rates);
    std::printf("folder        %s\n", base.c_str());
    std::printf("bare SQLite   %10.0f transactions/s\n", b);
    std::printf("through db    %10.0f transactions/s\n", o);
    std::printf("ratio         %10.3f (bare / ours; 1.10 is the limit)\n", median(ratios));
  }
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
  return 0;
}
