/*
 * Runs the stock service against a test database and checks both what it returns and what it
 * leaves in the tables. Openings and adjustments are tested for their refusals, in order of
 * precedence, and for the movement, cached quantity and audit entry they write. History is paged
 * through to show that order and balances come from the ledger. Rebuild is run on matching caches
 * and then on caches altered by direct SQL. Several tests feed a list of cases to one database, so
 * the order of those cases matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "stock/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::stock {
namespace {

using testing::CodeOf;
using testing::In;
using testing::StockDB;

// Takes the newest entry by id, so it is meant to be called straight after the action under test.
// The text is parsed so that comparisons do not depend on key order.
nlohmann::json LastAudit(StockDB& t, const std::string& action) {
  return nlohmann::json::parse(
      t.Text("SELECT after_json FROM audit_log WHERE action = ? ORDER BY id DESC LIMIT 1", {action}));
}

// One opening must show in four places: the returned movement, the cached quantity, the average
// cost and the audit entry, whose time equals the movement's.
TEST(Opening, RecordsTheFirstMovementWithItsAudit) {
  StockDB t;
  const std::string uid = t.User("Kofi");
  const std::string vid = t.Variant(t.Product());
  auto m = t.svc().Opening(uid, vid, 12'000, 450);
  ASSERT_THAT(m, testkit::IsOk());
  EXPECT_EQ(m->type, "opening");
  EXPECT_EQ(t.OnHand(vid), 12'000);
  EXPECT_EQ(t.Avg(vid), 450);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'stock.opening' AND entity = 'variant' "
                  "AND entity_id = ? AND user_id = ? AND before_json IS NULL AND created_at = ?",
                  {vid, uid, db::FormatTime(m->created_at)}),
            1);
  EXPECT_EQ(LastAudit(t, "stock.opening"),
            nlohmann::json::parse(R"({"qty_milli":12000,"cost_pesewas_per_base":450})"));

  // The second opening has a valid quantity and cost, so only the existing movement can be the
  // reason for the refusal.
  EXPECT_EQ(CodeOf(t.svc().Opening(uid, vid, 1'000, 0)), "opening_exists");
}

TEST(Opening, Refusals) {
  StockDB t;
  const std::string piece = t.Variant(t.Product());
  const std::string sold = t.Variant(t.Product(testing::Spec("piece", true)));
  // Selling one piece from an empty shelf gives this variant a movement that is not an opening.
  ASSERT_TRUE(t.Record(In(sold, -1'000, "sale")));
  struct Case {
    std::string variant;
    std::int64_t qty, cost;
    const char* want;
  };
  // The first case breaks two rules at once to pin which is reported. The limits are tested one
  // above the maximum of 1,000,000,000.
  for (const Case& c : std::vector<Case>{
           {piece, 0, -1, "invalid_quantity"},  // the quantity is looked at first
           {piece, 1'000'000'001, 0, "invalid_quantity"},
           {piece, 1'000, -1, "invalid_cost"},
           {piece, 1'000, 1'000'000'001, "invalid_cost"},
           {piece, 2'500, 0, "whole_pieces"},
           {sold, 1'000, 0, "opening_exists"},  // any earlier movement, a sale too
           {"nope", 1'000, 0, "variant_not_found"},
       }) {
    EXPECT_EQ(CodeOf(t.svc().Opening("", c.variant, c.qty, c.cost)), c.want) << c.qty << " " << c.cost;
  }
  // The refused openings left no audit entry, including those that RecordTx turned down after the
  // transaction had begun.
  EXPECT_EQ(t.Count("audit_log"), 0);
  // A cost of 0 is a cost.
  ASSERT_TRUE(t.svc().Opening("", piece, 1'000, 0));
  EXPECT_EQ(t.Avg(piece), 0);
}

// The refusals cover the checks made before the transaction and those that need the stock on hand.
// The accepted cases come last because they change the quantity that the earlier ones rely on: a
// count of 5,000 is "no_change" only while 5,000 is on hand.
TEST(Adjust, ChecksBeforeTouchingTheDatabase) {
  StockDB t;
  const std::string vid = t.Variant(t.Product(), "", 5'000);
  // Exactly at the limit; one more character makes it too long.
  const std::string r200(200, 'x');
  std::string cedi200;  // 200 characters, 600 bytes
  for (int i = 0; i < 200; ++i) cedi200 += "₵";
  struct Case {
    std::string kind;
    std::int64_t qty;
    std::string reason;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"bogus", 1'000, "", "reason_required"},  // the reason before the kind
           {"add", 1'000, " \t\n ", "reason_required"},
           {"add", 1'000, r200 + "y", "reason_too_long"},
           {"bogus", 1'000, "why", "invalid_kind"},
           {"Add", 1'000, "why", "invalid_kind"},
           {"add", 0, "why", "invalid_quantity"},
           {"remove", -1'000, "why", "invalid_quantity"},
           {"count", -1, "why", "invalid_quantity"},
           {"count", 1'000'000'001, "why", "invalid_quantity"},
           {"add", 1'000'000'001, "why", "invalid_quantity"},  // RecordTx's bound
           {"remove", 6'000, "why", "insufficient_stock"},
           {"count", 5'000, "why", "no_change"},
           {"add", 1'000, r200, "ok"},
           {"add", 1'000, cedi200, "ok"},
       }) {
    auto m = t.svc().Adjust("", Adjustment{vid, c.kind, c.qty, c.reason});
    EXPECT_EQ(CodeOf(m), c.want) << c.kind << " " << c.qty;
  }
  // One movement and one audit entry for each of the two accepted additions. The starting stock of
  // 5,000 was set without a movement, so it adds nothing to the count.
  EXPECT_EQ(t.Count("stock_movement"), 2);
  EXPECT_EQ(t.Count("audit_log"), 2);
  // A count looks the variant up itself to find the difference, so this refusal comes before
  // RecordTx is reached.
  EXPECT_THAT(t.svc().Adjust("", Adjustment{"nope", "count", 0, "why"}),
              testkit::HasCode("variant_not_found"));
}

// Each case starts from the stock the previous one left: 5,000, then 0, 7,000, 9,000, 8,000, 5,000
// and finally 7,000. Reordering the cases changes the expected differences.
TEST(Adjust, MovementsOfEachKind) {
  StockDB t;
  const std::string uid = t.User("Esi", "manager");
  const std::string vid = t.Variant(t.Product(), "", 5'000);
  struct Case {
    std::string kind;
    std::int64_t qty;
    std::string type;
    std::int64_t want_qty, want_after;
  };
  for (const Case& c : std::vector<Case>{
           {"count", 0, "adjustment", -5'000, 0},  // the count keeps 0, the movement the difference
           {"count", 7'000, "adjustment", 7'000, 7'000},
           {"count", 9'000, "adjustment", 2'000, 9'000},
           {"remove", 1'000, "adjustment", -1'000, 8'000},
           {"damage", 3'000, "damage", -3'000, 5'000},
           {"add", 2'000, "adjustment", 2'000, 7'000},
       }) {
    SCOPED_TRACE(c.kind + " " + std::to_string(c.qty));
    // The blanks around the reason must be gone from both the movement and the audit entry.
    auto m = t.svc().Adjust(uid, Adjustment{vid, c.kind, c.qty, "  shelf count \n"});
    ASSERT_THAT(m, testkit::IsOk());
    EXPECT_EQ(m->type, c.type);
    EXPECT_EQ(m->qty_milli, c.want_qty);
    EXPECT_EQ(m->reason, "shelf count");
    EXPECT_EQ(m->created_by_name, "Esi");
    EXPECT_EQ(t.OnHand(vid), c.want_after);
    // Holds the quantity entered, always without a sign, where the movement holds the signed
    // difference.
    nlohmann::json want = {
        {"kind", c.kind}, {"qty_milli", c.qty}, {"reason", "shelf count"}, {"on_hand_after", c.want_after}};
    EXPECT_EQ(LastAudit(t, "stock.adjust"), want);
  }
}

// GoogleTest builds a new fixture for each test, so each starts with its own database and no
// movements.
class HistoryTest : public ::testing::Test {
 protected:
  // Quantities 1, 2, 3, ... pieces, all at the same instant, so the page
  // order rests on the ids.
  void Fill(const std::string& vid, int n) {
    // Books all the movements in one transaction, calling RecordTx directly as other callers do.
    // The first failure ends the loop and is reported by the assertion below.
    auto done = db::WithTx(t.pool(), [&](db::Conn& tx) -> Result<void> {
      for (int i = 1; i <= n; ++i) TRY(t.svc().RecordTx(tx, "", In(vid, i * 1'000, "purchase", 10)));
      return {};
    });
    ASSERT_THAT(done, testkit::IsOk());
  }
  StockDB t;
};

TEST_F(HistoryTest, PagesNewestFirstWithLedgerBalances) {
  const std::string vid = t.Variant(t.Product());
  Fill(vid, 10);
  // The cache has drifted; balances come from the ledger alone.
  t.Exec("UPDATE variant SET on_hand_milli = 1 WHERE id = ?", {vid});

  std::vector<std::int64_t> qtys, balances;
  std::string cursor;
  // Ten movements in pages of three: three full pages and a last one with a single row.
  for (int page = 0; page < 4; ++page) {
    auto rows = t.svc().History(vid, cursor, 3);
    ASSERT_THAT(rows, testkit::IsOk());
    ASSERT_EQ(rows->size(), page < 3 ? 3u : 1u);
    for (const Movement& m : *rows) {
      qtys.push_back(m.qty_milli / 1'000);
      balances.push_back(m.balance_after_milli / 1'000);
    }
    // The cursor is the id of the last row seen, and the next page starts after it. Were that row
    // included again, the list of quantities below would show a repeat.
    cursor = rows->back().id;
  }
  EXPECT_EQ(qtys, (std::vector<std::int64_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  // The sum of 1..k for each movement k, on every page.
  EXPECT_EQ(balances, (std::vector<std::int64_t>{55, 45, 36, 28, 21, 15, 10, 6, 3, 1}));
  // The oldest movement is still a valid cursor; nothing lies beyond it, so the answer is an empty
  // page and not an error.
  auto past_end = t.svc().History(vid, cursor, 3);
  ASSERT_TRUE(past_end);
  EXPECT_TRUE(past_end->empty());
}

// Ids follow the order of recording, so setting the clock back makes ids and times disagree and
// shows which one decides.
TEST_F(HistoryTest, TimeOrdersBeforeIds) {
  const std::string vid = t.Variant(t.Product());
  // Recorded second, but stamped earlier (the clock was set back): it is
  // the older movement, and its balance does not count the other one.
  t.clock().Set(testing::T0() + std::chrono::seconds(10));
  auto first = t.Record(In(vid, 1'000, "purchase", 1));
  t.clock().Set(testing::T0());
  auto second = t.Record(In(vid, 4'000, "purchase", 1));
  ASSERT_TRUE(first && second);
  auto rows = t.svc().History(vid, "", 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, first->id);
  // The later instant counts both movements, 4,000 and 1,000; the earlier one counts only its own
  // 4,000.
  EXPECT_EQ((*rows)[0].balance_after_milli, 5'000);
  EXPECT_EQ((*rows)[1].balance_after_milli, 4'000);
  // The cursor must compare times first as well. Going by id alone, the second movement would not
  // come after the first and the page would be empty.
  auto older = t.svc().History(vid, first->id, 10);
  ASSERT_TRUE(older);
  ASSERT_EQ(older->size(), 1u);
  EXPECT_EQ((*older)[0].id, second->id);
  EXPECT_EQ((*older)[0].balance_after_milli, 4'000);
}

TEST_F(HistoryTest, LimitIsClamped) {
  const std::string vid = t.Variant(t.Product());
  // More than the largest page of 500, so the cap and not the number of rows decides the result.
  Fill(vid, 600);
  struct Case {
    std::int64_t limit;
    std::size_t want;
  };
  // A limit of 0 stands for the default of 100, a negative one is raised to 1, and one above 500
  // is lowered to 500.
  for (const Case& c : std::vector<Case>{{0, 100}, {-5, 1}, {-1, 1}, {10'000, 500}, {500, 500}, {7, 7}}) {
    auto rows = t.svc().History(vid, "", c.limit);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), c.want) << c.limit;
  }
}

TEST_F(HistoryTest, CursorAndVariantMustExist) {
  const std::string a = t.Variant(t.Product());
  const std::string b = t.Variant(t.Product(testing::Spec("kg")));
  const std::string inactive = t.Variant(t.Product(testing::Spec("piece", false, false)));
  auto of_b = t.Record(In(b, 1'000, "opening", 1));
  ASSERT_TRUE(of_b);
  // The movement exists but belongs to another variant, so it is refused just like an unknown id.
  EXPECT_THAT(t.svc().History(a, of_b->id, 10), testkit::HasCode("movement_not_found"));
  EXPECT_THAT(t.svc().History(a, "no-such-movement", 10), testkit::HasCode("movement_not_found"));
  EXPECT_THAT(t.svc().History("no-such-variant", "", 10), testkit::HasCode("variant_not_found"));
  auto empty = t.svc().History(inactive, "", 10);  // inactive variants have a history too
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Rebuild, FixesOnlyDriftedCaches) {
  StockDB t;
  const std::string uid = t.User("Owner");
  const std::string p = t.Product();
  const std::string a = t.Variant(p, "a");
  const std::string b = t.Variant(p, "b");
  t.Variant(p, "c", 0, 0, 0, false);  // inactive, no movements
  ASSERT_TRUE(t.Record(In(a, 4'000, "opening", 300)));
  ASSERT_TRUE(t.Record(In(b, 2'000, "opening", 700)));

  // Nothing has drifted yet: all three variants are checked, the inactive one too, and no audit
  // entry is written.
  auto clean = t.svc().Rebuild(uid);
  ASSERT_THAT(clean, testkit::IsOk());
  EXPECT_EQ(clean->checked, 3);
  EXPECT_TRUE(clean->fixed.empty());
  EXPECT_EQ(t.Count("audit_log"), 0);

  // Direct SQL changes the cache without a movement, which is the drift Rebuild looks for. The
  // average is altered as well, to show that it is left alone.
  t.Exec("UPDATE variant SET on_hand_milli = 9, avg_cost_pesewas_per_base = 1 WHERE id = ?", {b});
  t.Exec("UPDATE variant SET on_hand_milli = -3 WHERE name = 'c'");
  // Moves the clock past the time of the movements, so the audit entry's time can only be that of
  // the rebuild.
  t.clock().Advance(std::chrono::seconds(5));
  auto fixed = t.svc().Rebuild(uid);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->checked, 3);
  ASSERT_EQ(fixed->fixed.size(), 2u);
  EXPECT_EQ(t.OnHand(b), 2'000);
  EXPECT_EQ(t.Avg(b), 1);  // averages are not rebuilt
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM variant WHERE on_hand_milli = 0 AND name = 'c'"), 1);
  // In id order: both were made in this order, so b's id is the lower.
  EXPECT_EQ(fixed->fixed[0].variant_id, b);
  EXPECT_EQ(fixed->fixed[0].was_milli, 9);
  EXPECT_EQ(fixed->fixed[0].now_milli, 2'000);
  // Without movements the ledger sum is 0, not null, and the inactive variant is repaired like the
  // others.
  EXPECT_EQ(fixed->fixed[1].was_milli, -3);
  EXPECT_EQ(fixed->fixed[1].now_milli, 0);
  EXPECT_EQ(t.Count("audit_log"), 1);
  // The rebuild concerns no single variant: the empty entity id it passes is stored as NULL.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'stock.rebuild' AND entity = 'stock' "
                  "AND entity_id IS NULL AND user_id = ? AND created_at = ?",
                  {uid, db::FormatTime(testing::T0() + std::chrono::seconds(5))}),
            1);
  EXPECT_EQ(LastAudit(t, "stock.rebuild")["fixed"].size(), 2u);
  EXPECT_EQ(LastAudit(t, "stock.rebuild")["checked"], 3);
}

}  // namespace
}  // namespace tavro::stock
