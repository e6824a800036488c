// Purchasing on a shop-sized ledger.
//
//   purchases_bench [--dir FOLDER] [--runs N]
//
// Builds a shop of 200 suppliers, 5,000 purchases of two lines each spread
// over the last two years, and 10,000 supplier payments (one made with each
// purchase and one more on its own, a tenth of them voided). It times the
// purchase list (its default range, the last 366 days, about half the
// purchases), one purchase read whole, one supplier's statement and the
// supplier list with every balance and last payment, the median of N runs
// each (default 9). Each should stay well under 100 ms. Then it drops the
// indexes that purchasing's reads rely on (supplier_payment_purchase,
// purchase_date) and times the same reads again, printing how much slower
// each is without them. Filling goes straight to the tables in one
// transaction: it is the set-up, not the thing measured.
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
#include "cashup/date.hpp"
#include "db/pool.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "kit/kit.hpp"
#include "purchases/purchases.hpp"
#include "stock/stock.hpp"

namespace {

using namespace tavro;
using bench::MedianMs;
using bench::Must;

constexpr int kSuppliers = 200;
constexpr int kPurchases = 5'000;
constexpr int kItems = 50;

struct Shop {
  std::string supplier;  // the one whose statement is timed
  std::string purchase;  // the one read whole
};

Shop fill(db::Pool& pool, Instant now) {
  return Must(
      db::WithTx(
          pool,
          [&](db::Conn& tx) -> Result<Shop> {
            const std::string owner = id::New(), at0 = db::FormatTime(now);
            TRY(
                tx.Exec("INSERT INTO user (id, name, role, pin_hash, created_at) VALUES "
                        "(?, 'Owner', 'owner', 'x', ?)",
                        {owner, at0}));
            std::vector<std::pair<std::string, std::string>> items;  // variant, unit
            for (int i = 0; i < kItems; ++i) {
              const std::string pid = id::New(), vid = id::New(), uid = id::New();
              TRY(tx.Exec("INSERT INTO product (id, name, base_unit, created_at) VALUES (?, ?, 'piece', ?)",
                          {pid, "Item " + std::to_string(i), at0}));
              TRY(tx.Exec("INSERT INTO variant (id, product_id, name, created_at) VALUES (?, ?, '', ?)",
                          {vid, pid, at0}));
              TRY(
                  tx.Exec("INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, "
                          "is_default, created_at) VALUES (?, ?, 'box', 12000, 6000, 1, ?)",
                          {uid, vid, at0}));
              items.emplace_back(vid, uid);
            }
            std::vector<std::string> suppliers;
            for (int s = 0; s < kSuppliers; ++s) {
              suppliers.push_back(id::New());
              TRY(tx.Exec("INSERT INTO supplier (id, name, phone, created_at) VALUES (?, ?, '024', ?)",
                          {suppliers.back(), "Supplier " + std::to_string(s), at0}));
            }
            Shop shop{suppliers[7], ""};
            for (int p = 0; p < kPurchases; ++p) {
              // Oldest first, one every three and a half hours or so.
              const Instant when = now - std::chrono::minutes(210) * (kPurchases - p);
              const std::string pid = id::New(), at = db::FormatTime(when), day = cashup::LocalDate(when);
              const std::string& sid = suppliers[p % kSuppliers];
              const std::int64_t total = 2 * 60'000;
              TRY(
                  tx.Exec("INSERT INTO purchase (id, supplier_id, supplier_invoice_no, invoice_key, "
                          "purchase_date, business_date, total_pesewas, created_at, created_by) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                          {pid, sid, "INV-" + std::to_string(p), "inv-" + std::to_string(p), day, day, total,
                           at, owner}));
              for (int l = 1; l <= 2; ++l) {
                const auto& [vid, uid] = items[(p + l) % kItems];
                TRY(tx.Exec(
                    "INSERT INTO purchase_line (id, purchase_id, line_no, variant_id, sell_unit_id, "
                    "item_label, unit_name, factor_milli, qty_milli, base_qty_milli, "
                    "unit_cost_pesewas, cost_pesewas_per_base, line_total_pesewas, created_at) "
                    "VALUES (?, ?, ?, ?, ?, 'Item', 'box', 12000, 10000, 120000, 6000, 500, 60000, ?)",
                    {id::New(), pid, l, vid, uid, at}));
              }
              const bool voided = p % 10 == 3;
              for (int k = 0; k < 2; ++k) {
                // The paid-now payment, then one on its own an hour later.
                const Instant paid_at = when + std::chrono::hours(k);
                TRY(
                    tx.Exec("INSERT INTO supplier_payment (id, supplier_id, purchase_id, method, "
                            "amount_pesewas, business_date, created_at, created_by, voided_at, "
                            "void_reason, void_business_date) VALUES (?, ?, ?, 'cash', 50000, ?, ?, ?, ?, "
                            "?, ?)",
                            {id::New(), sid, k == 0 ? db::Arg(pid) : db::Arg(nullptr),
                             cashup::LocalDate(paid_at), db::FormatTime(paid_at), owner,
                             voided ? db::Arg(db::FormatTime(paid_at)) : db::Arg(nullptr),
                             voided ? db::Arg("wrong") : db::Arg(nullptr),
                             voided ? db::Arg(cashup::LocalDate(paid_at)) : db::Arg(nullptr)}));
              }
              if (sid == shop.supplier) shop.purchase = pid;
            }
            return shop;
          }),
      "fill");
}

struct Times {
  double list, read, statement, suppliers;
};

Times measure(const purchases::Service& svc, const Shop& shop, int runs) {
  Times t{};
  std::size_t listed = 0;
  t.list = MedianMs(runs, [&] { listed = Must(svc.ListPurchases("", "", ""), "purchase list").size(); });
  if (listed == 0 || listed >= static_cast<std::size_t>(kPurchases))
    std::fprintf(stderr, "purchases_bench: the default list holds %zu purchases\n", listed);
  t.read = MedianMs(runs, [&] { (void)Must(svc.GetPurchase(shop.purchase), "purchase read"); });
  t.statement = MedianMs(runs, [&] { (void)Must(svc.SupplierStatement(shop.supplier), "statement"); });
  t.suppliers = MedianMs(runs, [&] {
    if (Must(svc.ListSuppliers("", false, false), "supplier list").size() != kSuppliers)
      std::fprintf(stderr, "purchases_bench: the supplier list is short\n");
  });
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const auto [dir, runs] = bench::ParseOptions(argc, argv, 9);
  const std::string path = (dir / "purchases-bench.db").string();
  auto pool = bench::OpenMigrated(path);
  const Instant now = std::chrono::floor<std::chrono::seconds>(SystemClock::Get().Now());
  FakeClock clock(now);
  const Shop shop = fill(*pool, now);
  const stock::Service stock{*pool, clock};
  const purchases::Service svc{*pool, clock, stock};

  const Times with = measure(svc, shop, runs);
  Must(db::WithTx(*pool,
                  [](db::Conn& tx) -> Result<void> {
                    TRY(tx.Exec("DROP INDEX supplier_payment_purchase"));
                    TRY(tx.Exec("DROP INDEX purchase_date"));
                    return {};
                  }),
       "drop indexes");
  const Times without = measure(svc, shop, runs);
  pool.reset();
  std::filesystem::remove(path);

  std::printf("200 suppliers, 5,000 purchases, 10,000 payments; median of %d runs, ms\n", runs);
  std::printf("%-36s %10s %14s %8s\n", "", "indexed", "without them", "ratio");
  auto row = [](const char* what, double a, double b) {
    std::printf("%-36s %10.2f %14.2f %8.2f\n", what, a, b, b / a);
  };
  row("purchase list (last 366 days)", with.list, without.list);
  row("purchase read", with.read, without.read);
  row("supplier statement", with.statement, without.statement);
  row("supplier list", with.suppliers, without.suppliers);
  return 0;
}
