// Fuzz target: any bytes as a catalogue file, through the CSV reader and
// the import's dry run against a real database. Built as a libFuzzer binary
// with clang (TAVRO_FUZZ) and, everywhere, into the replay driver that the
// tests run (replay_main.cpp).
//
// Besides the sanitizers' own findings it stops on a broken promise of the
// import: a failure that is not about the file, a dry run that committed or
// wrote, an unsorted or overlong problem list, two problems on one cell,
// text that is not UTF-8, or counts that cannot be.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "catalogue/requests.hpp"
#include "catalogue/service.hpp"
#include "db/testing.hpp"
#include "db/tx.hpp"
#include "inventory/csv.hpp"
#include "inventory/import.hpp"
#include "inventory/inventory.hpp"
#include "stock/stock.hpp"
#include "text/text.hpp"

namespace {

using namespace tavro;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "import fuzz: %s\n", what);
  std::abort();
}

void Require(bool ok, const char* what) {
  if (!ok) Broken(what);
}

// One migrated database per process, holding a category and a product with
// a SKU so the name checks have something to find.
struct Shop {
  db::TempDB db;
  catalogue::Service cat{db.pool(), SystemClock::Get()};
  stock::Service st{db.pool(), SystemClock::Get()};
  inventory::Service inv{db.pool(), cat, st};

  Shop() {
    catalogue::NewProduct p{"Sugar", std::nullopt, "kg", false, {"sucre"}, {}};
    p.variants.push_back(catalogue::NewVariant{"", "SG-1", 0, {catalogue::NewUnit{"bag", 1000, 1200, true}}});
    auto made = db::WithTx(db.pool(), [&](db::Conn& tx) -> Result<void> {
      TRY(cat.EnsureCategoryTx(tx, "", "Drinks"));
      TRY(cat.CreateProductTx(tx, "", p));
      return {};
    });
    if (!made) Broken(made.error().Text().c_str());
  }

  std::int64_t Rows() {
    auto row = db.pool().Read([](db::Conn& c) {
      return c.QueryRow(
          "SELECT (SELECT COUNT(*) FROM product) + (SELECT COUNT(*) FROM category) + "
          "(SELECT COUNT(*) FROM stock_movement) + (SELECT COUNT(*) FROM audit_log)");
    });
    if (!row || !*row) Broken("count rows");
    return (**row).Int(0);
  }
};

Shop& TheShop() {
  static Shop shop;  // its folder goes when the process ends
  return shop;
}

void ReadAll(std::string_view text, char delimiter) {
  inventory::csv::Reader reader(text, delimiter);
  std::int64_t last = 0;
  for (;;) {
    auto next = reader.Next();
    if (!next) {
      Require(next.error().line > last, "quote error before the last record");
      return;
    }
    if (!*next) return;
    Require((*next)->line > last, "record lines must rise");
    Require(!(*next)->cells.empty(), "a record has a cell");
    last = (*next)->line;
  }
}

void CheckResult(const inventory::ImportResult& r) {
  Require(!r.committed, "a dry run committed");
  const std::size_t n = r.errors.size();
  Require(n <= inventory::kMaxImportErrors + 1, "too many problems listed");
  const std::size_t listed = n > inventory::kMaxImportErrors ? inventory::kMaxImportErrors : n;
  if (n > inventory::kMaxImportErrors) {
    const inventory::RowError& rest = r.errors.back();
    Require(rest.row == 0 && rest.column.empty() && rest.message.starts_with("\u2026and "),
            "the closing line of a long list");
  }
  for (std::size_t i = 0; i < n; ++i) {
    const inventory::RowError& e = r.errors[i];
    Require(e.row >= 0, "a negative row");
    Require(!e.message.empty(), "an empty message");
    Require(text::ValidUTF8(e.column) && text::ValidUTF8(e.message), "a problem that is not UTF-8");
    if (i > 0 && i < listed) {
      const inventory::RowError& prev = r.errors[i - 1];
      Require(
          std::pair(prev.row, std::string_view(prev.column)) < std::pair(e.row, std::string_view(e.column)),
          "problems unsorted or two on one cell");
    }
  }
  const inventory::ImportSummary& s = r.summary;
  Require(s.products >= 0 && s.products <= static_cast<std::int64_t>(inventory::kMaxImportRows),
          "product count");
  Require(s.variants >= s.products && s.units >= s.variants,
          "every product has a variant, every variant a unit");
  Require(s.opening_movements <= s.variants, "openings beyond variants");
  Require(s.categories_created >= 0 && s.categories_created <= s.products, "category count");
  if (n == 0) Require(s.products >= 1, "a clean file has products");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ReadAll(text, ',');
  ReadAll(text, ';');

  Shop& shop = TheShop();
  const std::int64_t before = shop.Rows();
  auto result = shop.inv.Import("", text, true);
  if (!result) Broken(result.error().Text().c_str());
  CheckResult(*result);
  Require(shop.Rows() == before, "a dry run wrote");
  return 0;
}
