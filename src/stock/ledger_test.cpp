/*
 * Tests RecordTx against a real database: the order of its checks, the weighted average cost, the
 * stored row, and the ledger's refusal of later changes. Variants are written with their cached
 * stock and average already set, so a case can start from any state without booking its way there.
 * Each movement then runs in its own transaction, and the tests compare the returned movement with
 * the table and the caches.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "apperr/apperr.hpp"
#include "stock/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::stock {
namespace {

using testing::CodeOf;
using testing::In;
using testing::ProductSpec;
using testing::StockDB;

// Every check of RecordTx, and which one wins when several fail.
TEST(RecordTx, ChecksInOrder) {
  // on_hand and qty are thousandths of the base unit. An empty want_message leaves the message
  // unchecked.
  struct Case {
    const char* name;
    ProductSpec product;
    bool variant_active = true;
    std::int64_t on_hand = 0;
    std::string type;
    std::int64_t qty = 0;
    std::int64_t cost = 0;
    std::string want_code;  // "ok" for recorded
    std::string want_message = "";
  };
  const ProductSpec piece = testing::Spec("piece");
  const ProductSpec kg = testing::Spec("kg");
  const ProductSpec negative_ok = testing::Spec("piece", true);
  const ProductSpec inactive_product = testing::Spec("piece", false, false);
  // Rows that break two rules at once pin the order. An unknown type on an inactive variant is
  // "inactive"; selling +2'500 pieces fails on its sign, not on the half piece; selling -2'500
  // with no stock fails on the half piece, not on the shortage. Reordering the checks in RecordTx
  // breaks these rows. The limits are tested on both sides: 1'000'000'000 passes and one more
  // fails.
  const std::vector<Case> cases{
      {"inactive variant before unknown type and zero quantity", piece, false, 0, "bogus", 0, 0, "inactive"},
      {"inactive product refuses a sale", inactive_product, true, 5000, "sale", -1000, 0, "inactive"},
      {"inactive product takes a sale void", inactive_product, true, 0, "sale_void", 1000, 0, "ok"},
      {"inactive variant takes a sale void", piece, false, 0, "sale_void", 1000, 0, "ok"},
      {"inactive refuses return", piece, false, 0, "return", 1000, 0, "inactive"},
      {"unknown type before quantity", piece, true, 0, "bogus", 0, 0, "invalid_type"},
      {"type is case-sensitive", piece, true, 0, "Sale", -1000, 0, "invalid_type"},
      {"adjustment of zero", piece, true, 0, "adjustment", 0, 0, "invalid_quantity"},
      {"adjustment takes either sign", piece, true, 5000, "adjustment", -1000, 0, "ok"},
      {"sale must be negative", piece, true, 0, "sale", 1000, 0, "invalid_quantity"},
      {"damage must be negative", piece, true, 5000, "damage", 1000, 0, "invalid_quantity"},
      {"purchase must be positive", piece, true, 0, "purchase", -1000, 0, "invalid_quantity"},
      {"return must be positive", piece, true, 0, "return", -1000, 0, "invalid_quantity"},
      {"a million units in", piece, true, 0, "purchase", 1'000'000'000, 0, "ok"},
      {"one more is too many", kg, true, 0, "purchase", 1'000'000'001, 0, "invalid_quantity"},
      {"a million units out", negative_ok, true, 0, "sale", -1'000'000'000, 0, "ok"},
      {"bound before whole pieces", piece, true, 0, "sale", -1'000'000'001, 0, "invalid_quantity"},
      {"sign before whole pieces", piece, true, 0, "sale", 2500, 0, "invalid_quantity"},
      {"half a piece", piece, true, 5000, "sale", -2500, 0, "whole_pieces"},
      {"whole pieces before stock", piece, true, 0, "sale", -2500, 0, "whole_pieces"},
      {"a quarter kilo", kg, true, 1000, "sale", -250, 0, "ok"},
      {"not enough pieces", piece, true, 2000, "sale", -3000, 0, "insufficient_stock",
       "Not enough stock. Only 2 pieces left."},
      {"a negative cache reads as none left", kg, true, -500, "damage", -100, 0, "insufficient_stock",
       "Not enough stock. Only 0 kg left."},
      {"negative stock allowed", negative_ok, true, 2000, "sale", -3000, 0, "ok"},
      {"highest cost", piece, true, 0, "purchase", 1000, 1'000'000'000, "ok"},
      {"cost too high", piece, true, 0, "purchase", 1000, 1'000'000'001, "invalid_cost",
       "Cost must be between 0 and 10,000,000.00."},
      {"negative cost", piece, true, 0, "opening", 1000, -1, "invalid_cost"},
      // The cache cannot be pushed past 64 bits (SQLite would store a float).
      {"on hand at its limit", piece, true, std::numeric_limits<std::int64_t>::max() - 500, "purchase", 1000,
       0, "amount_too_large"},
      {"a sale ignores the cost given", piece, true, 5000, "sale", -1000, -1, "ok"},
  };
  // All cases share one database but each has its own product and variant, so the movement count
  // is compared with the count just before the call.
  StockDB t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductSpec p = c.product;
    // Naming the product after the case ties its rows to the case.
    p.name = c.name;
    const std::string vid = t.Variant(t.Product(p), "", c.on_hand, 0, 0, c.variant_active);
    const std::int64_t before = t.Count("stock_movement");
    auto m = t.Record(In(vid, c.qty, c.type, c.cost));
    EXPECT_EQ(CodeOf(m), c.want_code);
    if (!c.want_message.empty() && !m) {
      EXPECT_EQ(m.error().App()->message, c.want_message);
    }
    // A refused movement must leave no trace: no new row and the same on hand. A recorded one adds
    // one row and moves the cache by exactly its quantity.
    EXPECT_EQ(t.Count("stock_movement"), before + (m ? 1 : 0));
    EXPECT_EQ(t.OnHand(vid), c.on_hand + (m ? c.qty : 0));
  }
  // With no variant row there is nothing to check, so this error comes before the others.
  EXPECT_THAT(t.Record(In("no-such-variant", 1000, "purchase")), testkit::HasCode("variant_not_found"));
}

// Follows one variant through a chain of movements; each step relies on the stock and average left
// by the one before.
TEST(RecordTx, KeepsTheWeightedAverageCost) {
  StockDB t;
  const std::string vid = t.Variant(t.Product());
  ASSERT_TRUE(t.Record(In(vid, 10'000, "opening", 500)));
  // (10'000 x 500 + 5'000 x 800) / 15'000 = 600. The movement keeps the 800 paid; only the
  // variant's average becomes 600.
  auto bought = t.Record(In(vid, 5'000, "purchase", 800));
  ASSERT_TRUE(bought);
  EXPECT_EQ(bought->cost_pesewas_per_base, 800);
  EXPECT_EQ(t.Avg(vid), 600);

  // Other types book the average as their cost and leave it alone.
  auto sold = t.Record(In(vid, -15'000, "sale", 1));
  // The cost of 1 passed in is ignored, and the sale brings the stock to exactly zero for the next
  // step.
  ASSERT_TRUE(sold);
  EXPECT_EQ(sold->cost_pesewas_per_base, 600);
  EXPECT_EQ(t.Avg(vid), 600);

  // From empty stock a receipt's cost is the new average, whatever it was.
  ASSERT_TRUE(t.Record(In(vid, 3'000, "purchase", 100)));
  EXPECT_EQ(t.Avg(vid), 100);
  // (3'000 x 100 + 1'000 x 101) / 4'000 = 100.25. The stored average is a whole 100, and the next
  // step starts from that, not from the fraction.
  ASSERT_TRUE(t.Record(In(vid, 1'000, "purchase", 101)));
  EXPECT_EQ(t.Avg(vid), 100);  // 100.25 rounds down
  // (4'000 x 100 + 4'000 x 101) / 8'000 = 100.5, the halfway case.
  ASSERT_TRUE(t.Record(In(vid, 4'000, "purchase", 101)));
  EXPECT_EQ(t.Avg(vid), 101);  // 100.5 rounds up
  // Both come to 8'000. The variant started at zero, so the cache must equal the sum of its
  // movements.
  EXPECT_EQ(t.Int("SELECT SUM(qty_milli) FROM stock_movement WHERE variant_id = ?", {vid}), t.OnHand(vid));
}

// Weighting -2'000 at 500 against 5'000 at 800 would give 1'000, dearer than either cost. Stock
// below zero has no weight, so the receipt's 800 becomes the average, while the on hand still nets
// to 3'000.
TEST(RecordTx, NegativeStockResetsTheAverageOnReceipt) {
  StockDB t;
  const std::string vid = t.Variant(t.Product(testing::Spec("piece", true)), "", -2'000, 500);
  ASSERT_TRUE(t.Record(In(vid, 5'000, "purchase", 800)));
  EXPECT_EQ(t.Avg(vid), 800);
  EXPECT_EQ(t.OnHand(vid), 3'000);
}

TEST(RecordTx, ReturnsTheRowAsStored) {
  StockDB t;
  const std::string uid = t.User("Ama");
  // A reading with nanoseconds is kept to whole microseconds.
  t.clock().Set(testing::T0() + std::chrono::nanoseconds(123'456'789));
  // The balance follows the cache, even one that has drifted from the ledger.
  const std::string vid = t.Variant(t.Product(), "", 7'000, 250);

  // There are no movements behind the 7'000, so a balance of 5'000 can only come from the cache.
  // The reason's spaces check that RecordTx stores the text untrimmed.
  MovementInput in = In(vid, -2'000, "sale");
  in.ref_type = "sale";
  in.ref_id = "s-1";
  in.reason = "  as given ";
  auto m = t.Record(in, uid);
  ASSERT_THAT(m, testkit::IsOk());
  EXPECT_EQ(m->balance_after_milli, 5'000);
  EXPECT_EQ(m->cost_pesewas_per_base, 250);
  EXPECT_EQ(m->ref_type, "sale");
  EXPECT_EQ(m->ref_id, "s-1");
  EXPECT_EQ(m->reason, "  as given ");
  EXPECT_EQ(m->created_by, uid);
  EXPECT_EQ(m->created_by_name, "Ama");
  // The last 789 nanoseconds are dropped, not rounded up, and the stored text shows the same six
  // digits as the returned value.
  EXPECT_EQ(m->created_at, testing::T0() + std::chrono::microseconds(123'456));
  EXPECT_EQ(t.Text("SELECT created_at FROM stock_movement WHERE id = ?", {m->id}),
            "2025-06-15T15:06:40.123456Z");
  EXPECT_EQ(t.Text("SELECT reason FROM stock_movement WHERE id = ?", {m->id}), "  as given ");

  // With no actor and no reference the returned fields are unset and the columns hold NULL, not
  // empty text.
  auto anon = t.Record(In(vid, 1'000, "sale_void"));
  ASSERT_TRUE(anon);
  EXPECT_FALSE(anon->created_by.has_value());
  EXPECT_EQ(anon->created_by_name, "");
  EXPECT_FALSE(anon->ref_type.has_value());
  EXPECT_EQ(
      t.Int("SELECT COUNT(*) FROM stock_movement WHERE id = ? AND created_by IS NULL AND ref_type IS NULL "
            "AND ref_id IS NULL",
            {anon->id}),
      1);
}

// The statements go straight to a connection, past the service, so the refusal has to come from
// the database itself. A correction is therefore booked as a further movement.
TEST(Ledger, RefusesChangesToRecordedMovements) {
  StockDB t;
  const std::string vid = t.Variant(t.Product());
  ASSERT_TRUE(t.Record(In(vid, 1'000, "opening", 5)));
  auto lease = t.pool().Borrow();
  for (const char* sql : {"UPDATE stock_movement SET qty_milli = 2000", "DELETE FROM stock_movement"}) {
    auto r = (*lease)->Exec(sql);
    ASSERT_FALSE(r.has_value()) << sql;
    EXPECT_NE(r.error().Text().find("stock_movement is append-only"), std::string::npos) << r.error().Text();
  }
  // The original quantity is still there, so neither statement took effect.
  EXPECT_EQ(t.Int("SELECT qty_milli FROM stock_movement"), 1'000);
}

}  // namespace
}  // namespace tavro::stock
