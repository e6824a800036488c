// The stock report and movement history on a shop-sized ledger.
//
//   stock_bench [--dir FOLDER] [--runs N]
//
// Fills a fresh database with 5,000 variants and 500,000 movements, one
// variant holding 200,000 of them and one only 100, then times List and
// History pages at the head and deep in both ledgers (the median of N runs
// each, default 9). A page must cost at most one indexed pass over its
// variant's movements, so a deep page of the busy variant is no dearer than
// its head page, and the quiet variant's pages cost next to nothing. The
// filling goes straight to the tables in one transaction: it is the set-up,
// not the thing measured.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "db/pool.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "kit/kit.hpp"
#include "stock/stock.hpp"

namespace {

using namespace tavro;
using bench::MedianMs;
using bench::Must;
using Steady = std::chrono::steady_clock;

constexpr int kVariants = 5'000;
constexpr int kVariantsPerProduct = 5;
constexpr int kMovements = 500'000;
constexpr int kBusyMovements = 200'000;
constexpr int kQuietMovements = 100;

struct Shop {
  std::string busy, quiet;
};

const Instant kStart = std::chrono::sys_days(std::chrono::year(2024) / 1 / 1);

// Products of five variants each, every variant with a default unit and a
// carton; gives the variant ids.
Result<std::vector<std::string>> fillCatalogue(db::Conn& tx) {
  const std::string created = db::FormatTime(kStart);
  std::vector<std::string> variants;
  variants.reserve(kVariants);
  for (int p = 0; p < kVariants / kVariantsPerProduct; ++p) {
    const std::string pid = id::New();
    TRY(tx.Exec("INSERT INTO product (id, name, base_unit, created_at) VALUES (?, ?, ?, ?)",
                {pid, "Product " + std::to_string(p), p % 4 == 0 ? "kg" : "piece", created}));
    for (int v = 0; v < kVariantsPerProduct; ++v) {
      const std::string vid = id::New();
      const std::string sku = "SKU-" + std::to_string(p) + "-" + std::to_string(v);
      TRY(tx.Exec(
          "INSERT INTO variant (id, product_id, name, sku, reorder_level_milli, avg_cost_pesewas_per_base, "
          "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
          {vid, pid, "Size " + std::to_string(v), sku, (v % 3) * 10'000, 100 + v, created}));
      TRY(tx.Exec(
          "INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, is_default, created_at) "
          "VALUES (?, ?, 'piece', 1000, 150, 1, ?)",
          {id::New(), vid, created}));
      TRY(
          tx.Exec("INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, created_at) "
                  "VALUES (?, ?, 'carton', 24000, 3400, ?)",
                  {id::New(), vid, created}));
      variants.push_back(vid);
    }
  }
  return variants;
}

// The movements, one second apart, the busy and the quiet variant's share
// interleaved in time with everyone else's as a shop's days would be; the
// on-hand caches are set to their sums at the end.
Result<void> fillLedger(db::Conn& tx, const std::vector<std::string>& variants, const std::string& uid) {
  std::vector<std::size_t> owner;  // index into variants, per movement
  owner.reserve(kMovements);
  owner.insert(owner.end(), kBusyMovements, 0);
  owner.insert(owner.end(), kQuietMovements, 1);
  for (std::size_t i = 0; owner.size() < kMovements; ++i) owner.push_back(2 + i % (variants.size() - 2));
  std::uint64_t seed = 42;
  for (std::size_t i = owner.size() - 1; i > 0; --i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    std::swap(owner[i], owner[(seed >> 33) % (i + 1)]);
  }
  std::vector<std::int64_t> on_hand(variants.size());
  for (std::size_t i = 0; i < owner.size(); ++i) {
    const bool in = i % 3 != 2;
    const std::int64_t q = in ? 2'000 : -1'000;
    on_hand[owner[i]] += q;
    TRY(tx.Exec(
        "INSERT INTO stock_movement (id, variant_id, qty_milli, type, cost_pesewas_per_base, created_at, "
        "created_by) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id::New(), variants[owner[i]], q, in ? "purchase" : "sale", 120,
         db::FormatTime(kStart + std::chrono::seconds(i)), uid}));
  }
  for (std::size_t v = 0; v < variants.size(); ++v) {
    TRY(tx.Exec("UPDATE variant SET on_hand_milli = ? WHERE id = ?", {on_hand[v], variants[v]}));
  }
  return {};
}

Shop fill(db::Pool& pool) {
  // A large page cache for the one connection that fills: the ledger's
  // index takes its rows in variant order, not in time order.
  Must(Must(pool.Borrow(), "borrow")->Exec("PRAGMA cache_size = -262144"), "cache size");
  Shop shop;
  Must(
      db::WithTx(pool,
                 [&](db::Conn& tx) -> Result<void> {
                   const std::string uid = id::New();
                   TRY(tx.Exec(
                       "INSERT INTO user (id, name, role, pin_hash, created_at) VALUES (?, 'Owner', 'owner', "
                       "'x', ?)",
                       {uid, db::FormatTime(kStart)}));
                   const auto variants = TRY(fillCatalogue(tx));
                   shop.busy = variants[0];
                   shop.quiet = variants[1];
                   return fillLedger(tx, variants, uid);
                 }),
      "fill");
  return shop;
}

// The id of the movement `depth` places below the newest: the cursor of a
// page that deep.
std::string cursorAt(db::Pool& pool, const std::string& vid, int depth) {
  if (depth == 0) return "";
  auto lease = Must(pool.Borrow(), "borrow");
  auto row = Must(lease->QueryRow("SELECT id FROM stock_movement WHERE variant_id = ? "
                                  "ORDER BY created_at DESC, id DESC LIMIT 1 OFFSET ?",
                                  {vid, depth - 1}),
                  "cursor");
  return row ? row->Text(0) : "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int runs = 9;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: stock_bench [--dir FOLDER] [--runs N]\n");
      return 2;
    }
  }
  std::string base = dir.empty() ? std::filesystem::temp_directory_path().string() : dir;
  std::string folder = base + "/stock-bench-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror("stock_bench: mkdtemp");
    return 1;
  }

  int status = 0;
  {
    auto pool = bench::OpenMigrated(folder + "/tavro.db");
    const auto t0 = Steady::now();
    const Shop shop = fill(*pool);
    std::printf("filled %d variants, %d movements in %.1f s\n", kVariants, kMovements,
                std::chrono::duration<double>(Steady::now() - t0).count());

    const stock::Service svc{*pool, SystemClock::Get()};
    std::size_t rows = 0;
    const double list = MedianMs(runs, [&] { rows = Must(svc.List("", "", false), "list").rows.size(); });
    std::printf("%-44s %8.2f ms  (%zu rows)\n", "List, whole catalogue", list, rows);
    const double search =
        MedianMs(runs, [&] { rows = Must(svc.List("size 3", "", false), "list").rows.size(); });
    std::printf("%-44s %8.2f ms  (%zu rows)\n", "List, search", search, rows);

    struct Page {
      const char* label;
      const std::string* vid;
      int depth;
    };
    const Page pages[] = {
        {"History, busy variant (200,000), head", &shop.busy, 0},
        {"History, busy variant, 100,000 deep", &shop.busy, 100'000},
        {"History, busy variant, 199,800 deep", &shop.busy, 199'800},
        {"History, quiet variant (100), head", &shop.quiet, 0},
        {"History, quiet variant, 50 deep", &shop.quiet, 50},
    };
    for (const Page& p : pages) {
      const std::string cursor = cursorAt(*pool, *p.vid, p.depth);
      std::size_t got = 0;
      std::int64_t balance = 0;
      const double ms = MedianMs(runs, [&] {
        auto page = Must(svc.History(*p.vid, cursor, 100), "history");
        got = page.size();
        balance = page.empty() ? 0 : page.front().balance_after_milli;
      });
      std::printf("%-44s %8.2f ms  (%zu rows, first balance %lld)\n", p.label, ms, got,
                  static_cast<long long>(balance));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
