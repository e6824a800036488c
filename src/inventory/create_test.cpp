/*
 * Creates products with opening stock through the inventory service on a temporary database, then
 * checks the returned product and the rows behind it. Refused requests are followed by a count
 * over the tables a creation writes to, so a half-finished product would show.
 */
#include <gtest/gtest.h>

#include "apperr/testing.hpp"
#include "db/testing.hpp"
#include "db/tx.hpp"
#include "inventory/inventory.hpp"
#include "inventory/requests.hpp"
#include "testkit/result.hpp"

namespace tavro::inventory {
namespace {

// One sell unit per variant is enough here; the tests vary the name and the opening.
NewVariantWithOpening Var(std::string name, std::optional<Opening> opening, std::int64_t factor = 1000) {
  NewVariantWithOpening v;
  v.name = std::move(name);
  v.units = {catalogue::NewUnit{"unit", factor, 500, true}};
  v.opening = opening;
  return v;
}

// The base unit matters to the quantity rule: with "piece" an opening must be whole, so a test of
// another rule can pass "kg".
NewProduct Prod(std::vector<NewVariantWithOpening> variants, std::string base = "piece") {
  NewProduct p;
  p.name = "Sugar";
  p.base_unit = std::move(base);
  p.aliases = {"sweet"};
  p.variants = std::move(variants);
  return p;
}

using apperr::testing::CodeOf;

class CreateProduct : public ::testing::Test {
 protected:
  // Gives -1 when the query fails or has no row, so an error is not taken for an empty table.
  std::int64_t Count(std::string_view sql) {
    auto row = db_.pool().Read([&](db::Conn& c) { return c.QueryRow(sql); });
    return row && *row ? (**row).Int(0) : -1;
  }
  // Nothing of any product was written.
  void ExpectNothingStored() {
    for (const char* table :
         {"product", "variant", "sell_unit", "product_alias", "stock_movement", "audit_log"}) {
      EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
  }
  // The pointer leads into `p` and lives no longer than it. A missing name records a failure and
  // gives null, so check the result before use.
  const catalogue::Variant* Find(const catalogue::Product& p, std::string_view name) {
    for (const catalogue::Variant& v : p.variants)
      if (v.name == name) return &v;
    ADD_FAILURE() << "no variant " << name;
    return nullptr;
  }

  // Members are built in this order, and the services take the pool, the clock and each other by
  // the time they are built; keep db_ and clock_ first.
  db::TempDB db_;
  FakeClock clock_{Instant(std::chrono::seconds(1'767'225'600))};
  catalogue::Service cat_{db_.pool(), clock_};
  stock::Service st_{db_.pool(), clock_};
  Service svc_{db_.pool(), cat_, st_};
};

// Small has quantity and cost. Large asks for no opening, and Medium's zero quantity is treated
// the same, its cost of 999 ignored. Tiny has stock at cost 0, which is still an opening. That
// makes two movements and two stock audit entries, but one for the product.
TEST_F(CreateProduct, OpensTheVariantsThatAskForIt) {
  auto made = svc_.CreateProduct("", Prod({Var("Small", Opening{12000, 450}), Var("Large", std::nullopt),
                                           Var("Medium", Opening{0, 999}), Var("Tiny", Opening{3000, 0})}));
  ASSERT_THAT(made, testkit::IsOk());
  const catalogue::Variant* small = Find(*made, "Small");
  const catalogue::Variant* large = Find(*made, "Large");
  const catalogue::Variant* medium = Find(*made, "Medium");
  const catalogue::Variant* tiny = Find(*made, "Tiny");
  ASSERT_TRUE(small && large && medium && tiny);
  EXPECT_EQ(small->on_hand_milli, 12000);
  EXPECT_EQ(small->avg_cost_pesewas_per_base, 450);
  EXPECT_TRUE(small->has_movements);
  EXPECT_EQ(large->on_hand_milli, 0);
  EXPECT_FALSE(large->has_movements);
  EXPECT_EQ(medium->on_hand_milli, 0);
  EXPECT_FALSE(medium->has_movements);
  EXPECT_EQ(tiny->on_hand_milli, 3000);
  EXPECT_EQ(tiny->avg_cost_pesewas_per_base, 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM stock_movement WHERE type = 'opening'"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM audit_log WHERE action = 'stock.opening'"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM audit_log WHERE action = 'product.create'"), 1);
}

// The name given is two blanks, yet the opening must still find the variant that was stored for
// it.
TEST_F(CreateProduct, AnUnnamedVariantIsFoundByItsEmptyName) {
  auto made = svc_.CreateProduct("", Prod({Var("  ", Opening{5000, 120})}));
  ASSERT_THAT(made, testkit::IsOk());
  ASSERT_EQ(made->variants.size(), 1u);
  EXPECT_EQ(made->variants[0].on_hand_milli, 5000);
}

TEST_F(CreateProduct, ARefusalLeavesNothing) {
  struct Case {
    const char* name;
    NewProduct product;
    const char* code;
  };
  // In the first case 2500 thousandths are 2.5 pieces, and the valid opening of Small ahead of it
  // must not survive. In the case-only name clash both opening numbers are invalid as well, so the
  // expected code shows that the name check comes first.
  const Case cases[] = {
      {"half a piece", Prod({Var("Small", Opening{1000, 1}), Var("Bag", Opening{2500, 1})}), "whole_pieces"},
      {"negative quantity", Prod({Var("", Opening{-1000, 1})}), "invalid_quantity"},
      {"cost too high", Prod({Var("", Opening{1000, 1'000'000'001})}, "kg"), "invalid_cost"},
      {"names that differ in case", Prod({Var("Small", Opening{-1, -1}), Var("small", std::nullopt)}),
       "name_taken"},
      {"no category",
       [] {
         NewProduct p = Prod({Var("", Opening{1000, 1})});
         p.category_id = "missing";
         return p;
       }(),
       "category_not_found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf(svc_.CreateProduct("", c.product)), c.code) << c.name;
    // Checked inside the loop, since the cases share one database and a leftover row should be
    // blamed on the case that wrote it.
    ExpectNothingStored();
  }
}

// CreateProductTx opens no transaction of its own, so the caller's later failure takes the
// finished product back with it.
TEST_F(CreateProduct, RunsInTheCallersTransaction) {
  auto r = db::WithTx(db_.pool(), [&](db::Conn& tx) -> Result<void> {
    TRY(svc_.CreateProductTx(tx, "", Prod({Var("", Opening{2000, 10})})));
    return Fail("the caller gives up");
  });
  ASSERT_FALSE(r);
  ExpectNothingStored();
}

}  // namespace
}  // namespace tavro::inventory
