// The catalogue and stock at shop scale, through the real server over HTTP.
//
//   scale_bench [--bin TAVRO] [--dir FOLDER] [--sizes 1000,10000,50000] [--runs N] [--keep 1]
//
// For each size a fresh shop is set up through the API and then filled
// straight in its database, in one transaction (products of three variants,
// two sell units each, one alias, an opening movement per variant): the
// filling is the set-up, not the thing measured. Then, over HTTP, as the
// web screen asks: one product read and one product creation (median of N
// runs, default 11), the whole product list, a one-match search, the stock
// report and its one-match search (median of 3), and a CSV import of 2,000
// new rows, first as a dry run (reading and checking) and then committed;
// the commit is their difference. The same rows the import wrote (its
// audit entries with their texts included) are then inserted by bare SQLite
// statements, one a row, in one transaction, for the ratio. Imports and bare
// inserts take turns three times, each figure the median. Last, the server's
// resident memory once idle after three whole-catalogue reads.
//
// Use a release build (see the README). Sizes share nothing: each gets its
// own data folder and server; --keep 1 leaves the folders for a look.
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "http.hpp"
#include "kit/kit.hpp"
#include "process.hpp"

namespace {

using namespace tavro::testing;
using tavro::bench::Die;
using tavro::bench::Median;
using tavro::bench::MedianMs;
using tavro::bench::ProcessCpuMs;
using Steady = std::chrono::steady_clock;

constexpr int kVariantsPerProduct = 3;
constexpr int kImportProducts = 1000;  // two rows each: 2,000 rows
constexpr int kImportRounds = 3;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of this process in milliseconds.
double ownCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double timeOnce(const std::function<void()>& fn) {
  const auto start = Steady::now();
  fn();
  return ms(Steady::now() - start);
}

// A 36-character id shaped like the shop's own.
std::string fakeID(char kind, long n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "0190%c000-0000-7000-8000-%012ld", kind, n);
  return buf;
}

class Sql {
 public:
  explicit Sql(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Die("open " + path);
    sqlite3_busy_timeout(db_, 10000);
    Exec("PRAGMA synchronous = FULL");
  }
  ~Sql() {
    for (auto* s : stmts_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
      Die(sql + ": " + (err ? err : "?"));
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK)
      Die(std::string(sql) + ": " + sqlite3_errmsg(db_));
    stmts_.push_back(s);
    return s;
  }
  // Binds texts and integers in order and runs the statement once.
  template <class... A>
  void Run(sqlite3_stmt* s, const A&... args) {
    int i = 0;
    (bind(s, ++i, args), ...);
    if (sqlite3_step(s) != SQLITE_DONE) Die(std::string("insert: ") + sqlite3_errmsg(db_));
    sqlite3_reset(s);
  }

 private:
  static void bind(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  static void bind(sqlite3_stmt* s, int i, long v) { sqlite3_bind_int64(s, i, v); }
  static void bind(sqlite3_stmt* s, int i, int v) { sqlite3_bind_int64(s, i, v); }
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> stmts_;
};

// The rows the catalogue tables hold, one statement each.
struct Inserts {
  sqlite3_stmt *product, *variant, *unit, *alias, *movement;
  explicit Inserts(Sql& sql)
      : product(sql.Prepare("INSERT INTO product (id, name, category_id, base_unit, created_at) "
                            "VALUES (?, ?, ?, 'piece', ?)")),
        variant(sql.Prepare(
            "INSERT INTO variant (id, product_id, name, sku, reorder_level_milli, "
            "on_hand_milli, avg_cost_pesewas_per_base, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")),
        unit(sql.Prepare("INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, "
                         "is_default, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)")),
        alias(sql.Prepare("INSERT INTO product_alias (product_id, alias, created_at) VALUES (?, ?, ?)")),
        movement(sql.Prepare("INSERT INTO stock_movement (id, variant_id, qty_milli, type, "
                             "cost_pesewas_per_base, created_at) VALUES (?, ?, ?, 'opening', ?, ?)")) {}
};

const std::string kAt = "2025-01-01T08:00:00.000000Z";

std::string productName(long n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Product %06ld", n);
  return buf;
}

void fillShop(const std::string& db_path, int products) {
  Sql sql(db_path);
  sql.Exec("BEGIN IMMEDIATE");
  sqlite3_stmt* cat = sql.Prepare("INSERT INTO category (id, name, created_at) VALUES (?, ?, ?)");
  for (int c = 0; c < 20; ++c) sql.Run(cat, fakeID('c', c), "Category " + std::to_string(c), kAt);
  Inserts in(sql);
  static const char* kSizes[] = {"Small", "Medium", "Large"};
  long unit_n = 0;
  for (long p = 0; p < products; ++p) {
    const std::string pid = fakeID('p', p);
    sql.Run(in.product, pid, productName(p), fakeID('c', p % 20), kAt);
    sql.Run(in.alias, pid, "alias " + std::to_string(p), kAt);
    for (int v = 0; v < kVariantsPerProduct; ++v) {
      const long vn = p * kVariantsPerProduct + v;
      const std::string vid = fakeID('v', vn);
      const long on_hand = (vn % 7) * 6000;
      sql.Run(in.variant, vid, pid, std::string(kSizes[v]), "SKU-" + std::to_string(vn), (vn % 3) * 6000L,
              on_hand + 6000, 100L + v, kAt);
      sql.Run(in.unit, fakeID('u', unit_n++), vid, std::string("piece"), 1000L, 150L, 1, kAt);
      sql.Run(in.unit, fakeID('u', unit_n++), vid, std::string("pack"), 6000L, 800L, 0, kAt);
      sql.Run(in.movement, fakeID('m', vn), vid, on_hand + 6000, 100L + v, kAt);
    }
  }
  sql.Exec("COMMIT");
}

// 2,000 rows: products of one unnamed variant sold by the piece (with an
// opening) and by the pack of six.
std::string importCSV(const std::string& prefix) {
  std::string csv =
      "product,variant,category,base_unit,sku,unit,factor,price,default,opening_qty,opening_cost,"
      "reorder_level,aliases\r\n";
  for (int p = 0; p < kImportProducts; ++p) {
    const std::string name = prefix + " " + std::to_string(p);
    csv += name + ",,Imported,piece,IMP-" + prefix + "-" + std::to_string(p) +
           ",piece,1,1.50,yes,12,1.00,6,\r\n";
    csv += name + ",,,,,pack,6,8.00,,,,,\r\n";
  }
  return csv;
}

// Empties the write-ahead log into the database, so a timed write pays for
// its own pages only, never for those of the write before it.
void checkpoint(const std::string& db_path) {
  Sql sql(db_path);
  sql.Exec("PRAGMA wal_checkpoint(RESTART)");
}

// The audit entries an import wrote: those after `rowid`.
struct AuditRow {
  std::string action, entity, after;
};

long lastAuditRowid(const std::string& db_path) {
  Sql sql(db_path);
  sqlite3_stmt* s = sql.Prepare("SELECT COALESCE(MAX(rowid), 0) FROM audit_log");
  if (sqlite3_step(s) != SQLITE_ROW) Die("audit rowid");
  return static_cast<long>(sqlite3_column_int64(s, 0));
}

std::vector<AuditRow> auditsAfter(const std::string& db_path, long rowid) {
  Sql sql(db_path);
  sqlite3_stmt* s = sql.Prepare(
      "SELECT action, entity, COALESCE(after_json, '') FROM audit_log WHERE rowid > ? ORDER BY rowid");
  sqlite3_bind_int64(s, 1, rowid);
  std::vector<AuditRow> out;
  const auto text = [&](int i) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
  };
  while (sqlite3_step(s) == SQLITE_ROW) out.push_back({text(0), text(1), text(2)});
  return out;
}

// The rows the import wrote, by bare statements, as the tables hold them:
// each product with its variant (holding its opening), two units and the
// opening movement, and the same audit entries with the same texts (a new
// category too when the import made one), each made by the shop's owner as
// the import's are, under the server's own foreign-key checks.
double bareInsert(const std::string& db_path, const std::string& prefix, const std::vector<AuditRow>& audits,
                  double& cpu_ms) {
  Sql sql(db_path);
  sql.Exec("PRAGMA foreign_keys = ON");
  std::string owner;
  {
    sqlite3_stmt* s = sql.Prepare("SELECT id FROM user WHERE role = 'owner' LIMIT 1");
    if (sqlite3_step(s) != SQLITE_ROW) Die("no owner");
    owner = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  }
  sqlite3_stmt* cat =
      sql.Prepare("INSERT INTO category (id, name, created_at, created_by) VALUES (?, ?, ?, ?)");
  sqlite3_stmt* product = sql.Prepare(
      "INSERT INTO product (id, name, category_id, base_unit, created_at, created_by) "
      "VALUES (?, ?, ?, 'piece', ?, ?)");
  sqlite3_stmt* variant = sql.Prepare(
      "INSERT INTO variant (id, product_id, name, sku, reorder_level_milli, on_hand_milli, "
      "avg_cost_pesewas_per_base, created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  sqlite3_stmt* unit = sql.Prepare(
      "INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, is_default, created_at, "
      "created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  sqlite3_stmt* movement = sql.Prepare(
      "INSERT INTO stock_movement (id, variant_id, qty_milli, type, cost_pesewas_per_base, created_at, "
      "created_by) VALUES (?, ?, ?, 'opening', ?, ?, ?)");
  sqlite3_stmt* audit = sql.Prepare(
      "INSERT INTO audit_log (id, user_id, action, entity, entity_id, after_json, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)");
  static long made = 0;  // ids stay new across calls
  const long base = made;
  made += kImportProducts;
  bool new_category = false;
  for (const AuditRow& a : audits) new_category = new_category || a.action == "category.create";
  const double cpu_before = ownCpuMs();
  const double wall = timeOnce([&] {
    sql.Exec("BEGIN IMMEDIATE");
    const std::string category = new_category ? fakeID('C', base) : fakeID('c', 0);
    if (new_category) sql.Run(cat, category, prefix + " category", kAt, owner);
    for (long p = 0; p < kImportProducts; ++p) {
      const long n = base + p;
      const std::string pid = fakeID('P', n), vid = fakeID('V', n);
      sql.Run(product, pid, prefix + " " + std::to_string(p), category, kAt, owner);
      sql.Run(variant, vid, pid, std::string(), "BARE-" + prefix + "-" + std::to_string(p), 6000L, 12000L,
              100L, kAt, owner);
      sql.Run(unit, fakeID('U', 2 * n), vid, std::string("piece"), 1000L, 150L, 1, kAt, owner);
      sql.Run(unit, fakeID('U', 2 * n + 1), vid, std::string("pack"), 6000L, 800L, 0, kAt, owner);
      sql.Run(movement, fakeID('M', n), vid, 12000L, 100L, kAt, owner);
    }
    long e = 0;
    for (const AuditRow& a : audits) {
      const long n = base * 3 + e++;
      sql.Run(audit, fakeID('A', n), owner, a.action, a.entity, fakeID('E', n), a.after, kAt);
    }
    sql.Exec("COMMIT");
  });
  cpu_ms = ownCpuMs() - cpu_before;
  return wall;
}

long rssKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

std::string cookieOf(const Reply& r) {
  const std::string set = r.Header("Set-Cookie");
  return set.substr(0, set.find(';'));
}

Reply mustGet(const Http& http, const std::string& target, const std::string& cookie) {
  Reply r = http.Get(target, {{"Cookie", cookie}});
  if (r.status != 200) Die("GET " + target + ": " + std::to_string(r.status) + " " + r.body.substr(0, 300));
  return r;
}

void runSize(const std::string& bin, const std::string& root, int size, int runs) {
  const std::string dir = root + "/shop-" + std::to_string(size);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  setenv("TAVRO_BIN", bin.c_str(), 1);
  Process server({"serve", "--data-dir", dir, "--port", "0"});
  auto ready = server.WaitReady();
  if (!ready) Die("server did not start: " + server.Stderr());
  // Long enough for the slowest import of a large shop.
  Http http(ready->port, std::chrono::seconds(600));
  Reply setup = http.Json("POST", "/api/setup",
                          R"({"shop_name":"Bench","shop_phone":"","owner_name":"Ama","owner_pin":"1234"})");
  if (setup.status != 201) Die("setup: " + setup.body);
  const std::string cookie = cookieOf(setup);
  fillShop(dir + "/tavro.db", size);

  const std::string one = fakeID('p', size / 2);
  const double read = MedianMs(runs, [&] { mustGet(http, "/api/products/" + one, cookie); });
  int made = 0;
  const double create = MedianMs(runs, [&] {
    const std::string body = R"({"name":"New product )" + std::to_string(made++) +
                             R"(","base_unit":"piece","variants":[{"name":"","units":[)"
                             R"({"name":"piece","factor_milli":1000,"price_pesewas":100,"is_default":true}],)"
                             R"("opening":{"qty_milli":5000,"cost_pesewas_per_base":60}}]})";
    Reply r = http.Json("POST", "/api/products", body, {{"Cookie", cookie}});
    if (r.status != 201) Die("create: " + r.body);
  });
  std::size_t list_bytes = 0;
  const double list = MedianMs(3, [&] { list_bytes = mustGet(http, "/api/products", cookie).body.size(); });
  const std::string q = "Product%20" + productName(size / 3).substr(8);
  const double search = MedianMs(runs, [&] {
    Reply r = mustGet(http, "/api/products?q=" + q, cookie);
    if (nlohmann::json::parse(r.body).size() != 1) Die("search found not one product");
  });
  const double report = MedianMs(3, [&] { mustGet(http, "/api/stock", cookie); });
  const double report_search = MedianMs(runs, [&] {
    Reply r = mustGet(http, "/api/stock?q=" + q, cookie);
    if (nlohmann::json::parse(r.body)["rows"].size() != kVariantsPerProduct) Die("stock search rows");
  });

  // Imports and bare inserts by turns, each figure the median of its runs:
  // one commit's time swings with the disk's flush.
  std::vector<double> drys, commits, bares, commit_cpus, bare_cpus;
  for (int round = 0; round < kImportRounds; ++round) {
    const std::string suffix = std::to_string(size) + "-" + std::to_string(round);
    const nlohmann::json body{{"csv", importCSV("Imported " + suffix)}, {"dry_run", true}};
    checkpoint(dir + "/tavro.db");
    const double dry_cpu_before = ProcessCpuMs(server.Pid());
    const double dry = timeOnce([&] {
      Reply r = http.Json("POST", "/api/import/catalogue", body.dump(), {{"Cookie", cookie}});
      if (r.status != 200 || r.body.find("\"errors\":[]") == std::string::npos)
        Die("dry run: " + r.body.substr(0, 300));
    });
    nlohmann::json commit = body;
    commit["dry_run"] = false;
    const double dry_cpu = ProcessCpuMs(server.Pid()) - dry_cpu_before;
    const long audit_before = lastAuditRowid(dir + "/tavro.db");
    const double full_cpu_before = ProcessCpuMs(server.Pid());
    const double full = timeOnce([&] {
      Reply r = http.Json("POST", "/api/import/catalogue", commit.dump(), {{"Cookie", cookie}});
      if (r.status != 200 || r.body.find("\"committed\":true") == std::string::npos)
        Die("import: " + r.body.substr(0, 300));
    });
    const double full_cpu = ProcessCpuMs(server.Pid()) - full_cpu_before;
    const std::vector<AuditRow> audits = auditsAfter(dir + "/tavro.db", audit_before);
    if (audits.size() < 2 * kImportProducts)
      Die("the import wrote " + std::to_string(audits.size()) + " audit entries");
    drys.push_back(dry);
    commits.push_back(full - dry);
    double bare_cpu = 0;
    checkpoint(dir + "/tavro.db");
    bares.push_back(bareInsert(dir + "/tavro.db", "Bare " + suffix, audits, bare_cpu));
    commit_cpus.push_back(full_cpu - dry_cpu);
    bare_cpus.push_back(bare_cpu);
  }
  const double dry = Median(drys), commit = Median(commits), bare = Median(bares);
  const double commit_cpu = Median(commit_cpus), bare_cpu = Median(bare_cpus);

  for (int i = 0; i < 3; ++i) mustGet(http, "/api/products", cookie);
  const long busy_rss = rssKiB(server.Pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long idle_rss = rssKiB(server.Pid());

  std::printf("%7d products | read %7.2f ms | create %7.2f ms | list %8.1f ms (%.1f MB) | search %7.2f ms\n",
              size, read, create, list, static_cast<double>(list_bytes) / 1e6, search);
  std::printf("        stock report %8.1f ms | its search %7.2f ms\n", report, report_search);
  std::printf(
      "        import 2,000 rows (median of %d): dry run %7.1f ms, commit %7.1f ms | bare insert %7.1f ms"
      " | commit/bare %.2f\n",
      kImportRounds, dry, commit, bare, commit / bare);
  std::printf(
      "        its CPU time: commit %7.1f ms (the server's) | bare insert %7.1f ms | commit/bare %.2f\n",
      commit_cpu, bare_cpu, commit_cpu / bare_cpu);
  std::printf("        server RSS after 3 whole lists: %.1f MB, idle 2 s later: %.1f MB\n", busy_rss / 1024.0,
              idle_rss / 1024.0);
  std::fflush(stdout);
  server.Signal(SIGTERM);
  server.Wait(std::chrono::seconds(30));
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin = TAVRO_DEFAULT_BIN;
  std::string dir = std::filesystem::temp_directory_path() / "tavro-scale-bench";
  std::vector<int> sizes{1000, 10000, 50000};
  int runs = 11;
  bool keep = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--keep")
      keep = value == "1";
    else if (flag == "--bin")
      bin = value;
    else if (flag == "--dir")
      dir = value;
    else if (flag == "--runs")
      runs = std::max(1, std::atoi(value.c_str()));
    else if (flag == "--sizes") {
      sizes.clear();
      for (std::size_t at = 0; at < value.size();) {
        const std::size_t comma = std::min(value.find(',', at), value.size());
        sizes.push_back(std::atoi(value.substr(at, comma - at).c_str()));
        at = comma + 1;
      }
    } else
      Die("unknown flag " + flag);
  }
  std::filesystem::create_directories(dir);
  for (int size : sizes) runSize(bin, dir, size, runs);
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
