/*
 * Drives Receive and ListPurchases against a PurchasesDB, checking both the replies and the rows
 * left in the tables. The cases cover conversion to base units with its rounding, the average
 * cost, the request rules, repeated invoices, paying on delivery, repeated keys and the list's
 * order and date bounds. Deliveries go through the fixture's own Receive helper, except in the
 * repeated-key test, which calls the service directly to choose the key, fingerprint and user. Row
 * counts after refusals show that a refused delivery leaves nothing behind.
 */
#include <gtest/gtest.h>

#include "purchases/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::purchases {
namespace {

using nlohmann::ordered_json;
using testing::CodeOf;
using testing::Item;
using testing::MessageOf;
using testing::PurchasesDB;

// GoogleTest builds a new fixture object for each test, so each has its own PurchasesDB. `t` must
// stay declared before `supplier`, whose initialiser uses it.
class Receiving : public ::testing::Test {
 protected:
  PurchasesDB t;
  std::string supplier = t.Supplier("A1 Traders");
};

TEST_F(Receiving, LinesInSellUnitsBecomeBaseUnits) {
  // Factor and quantity are in thousandths, cost is pesewas per sell unit. Refused cases leave the
  // last three fields at zero because they are not compared.
  struct Case {
    const char* what;
    const char* base;
    std::int64_t factor, qty, cost;
    std::string code;
    std::int64_t base_qty = 0, total = 0, per_base = 0;
  };
  // 2.5 boxes give 2500 * 12000 / 1000 = 30000 base and 2500 * 6000 / 1000 = 15000 pesewas. Costs
  // 499 and 500 sit on either side of the half: 0.499 rounds to 0, 0.5 to 1. The two cartons do
  // the same for the low-cost rule, at 0.4 and exactly 1 per piece. The ledger-limit case passes
  // the request's own cap with 2,000,000 but comes to 2,000,000,000 in base units.
  const Case cases[] = {
      {"2.5 boxes of 12", "piece", 12000, 2500, 6000, "ok", 30000, 15000, 500},
      {"0.1 box of 12", "piece", 12000, 100, 6000, "whole_pieces"},
      {"a box of 7", "piece", 7000, 1000, 1000, "ok", 7000, 1000, 143},
      {"0.001 of a kg bag at 499", "kg", 1000, 1, 499, "ok", 1, 0, 499},
      {"0.001 of a kg bag at 500", "kg", 1000, 1, 500, "ok", 1, 1, 500},
      {"1.5 g", "kg", 1, 1500, 10, "too_precise"},
      {"a gram too dear", "kg", 1, 1000, 1'000'001, "cost_too_high"},
      {"free goods", "piece", 1000, 3000, 0, "ok", 3000, 0, 0},
      {"a carton of 5,000 at GH₵ 20", "piece", 5'000'000, 1000, 2000, "cost_too_low"},
      {"a carton of 2,000 at GH₵ 20", "piece", 2'000'000, 1000, 2000, "ok", 2'000'000, 2000, 1},
      {"no quantity", "piece", 1000, 0, 100, "invalid_quantity"},
      {"too much", "piece", 1000, 1'000'000'001, 100, "invalid_quantity"},
      {"a negative cost", "piece", 1000, 1000, -1, "invalid_cost"},
      {"past the ledger's limit", "kg", 1'000'000, 2'000'000, 1000, "invalid_quantity"},
  };
  for (const Case& c : cases) {
    // A new item for each case, so the stock on hand checked below comes from this delivery alone.
    const Item item = t.AddItem(c.what, c.base, c.factor);
    auto got = t.Receive(t.OneLine(supplier, item, c.qty, c.cost));
    ASSERT_EQ(CodeOf(got), c.code) << c.what;
    if (!got) continue;
    const ordered_json& line = (*got)["lines"][0];
    EXPECT_EQ(line["base_qty_milli"], c.base_qty) << c.what;
    EXPECT_EQ(line["line_total_pesewas"], c.total) << c.what;
    EXPECT_EQ(line["cost_pesewas_per_base"], c.per_base) << c.what;
    EXPECT_EQ((*got)["total_pesewas"], c.total) << c.what;
    EXPECT_EQ(t.Int("SELECT on_hand_milli FROM variant WHERE id = ?", {item.variant_id}), c.base_qty);
  }
  // At 1,000,001 a gram the cost is 1,000,001,000 per kg, just over the cap of 10^9.
  const Item gram = t.AddItem("Saffron", "kg", 1);
  EXPECT_EQ(MessageOf(t.Receive(t.OneLine(supplier, gram, 1000, 1'000'001))),
            "That cost works out too high per kg.");
  const Item carton = t.AddItem("Nails", "piece", 5'000'000, 0, 0, "carton");
  // A good line goes ahead of the bad one, to show that the message counts from 1 and that the
  // good line is undone as well.
  auto nails = t.OneLine(supplier, t.AddItem("Glue"), 1000, 100);
  nails.lines.push_back({carton.variant_id, carton.unit_id, 1000, 2000});
  EXPECT_EQ(MessageOf(t.Receive(nails)),
            "Line 2 (Nails): that cost works out to less than 1 pesewa per piece.");
  // Nothing of a refused purchase stays behind, the lines before the bad one included.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM purchase"), 6);
  // Six of the cases expect ok, each with one line and one movement.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM stock_movement"), 6);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM purchase_line"), 6);
}

TEST_F(Receiving, StockGoesUpAndTheAverageCostMoves) {
  // 10 pieces on hand at 100 each; 30 more at 500 each.
  const Item item = t.AddItem("Soap", "piece", 1000, 10000, 100);
  // The new average is (10 * 100 + 30 * 500) / 40 = 400, and the amount owed is 30000 * 500 / 1000
  // = 15000.
  auto p = t.OneLine(supplier, item, 30000, 500);
  p.invoice_no = " INV-7 ";
  auto got = t.Receive(p, &t.manager);
  ASSERT_THAT(got, testkit::IsOk());
  EXPECT_EQ(t.Int("SELECT on_hand_milli FROM variant WHERE id = ?", {item.variant_id}), 40000);
  EXPECT_EQ(t.Int("SELECT avg_cost_pesewas_per_base FROM variant WHERE id = ?", {item.variant_id}), 400);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM stock_movement WHERE type = 'purchase' AND ref_type = 'purchase' AND "
                  "ref_id = ? AND qty_milli = 30000 AND cost_pesewas_per_base = 500 AND "
                  "reason = 'Received from A1 Traders'",
                  {(*got)["id"].get<std::string>()}),
            1);
  EXPECT_EQ((*got)["invoice_no"], "INV-7");
  EXPECT_EQ((*got)["business_date"], t.Today());
  EXPECT_EQ((*got)["created_by_name"], "Manager");
  EXPECT_EQ((*got)["payment"], nullptr);
  EXPECT_EQ((*got)["balance_after_pesewas"], 15000);
  // json_extract turns a JSON null into SQL NULL, so this matches a record in which nothing was
  // paid.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'purchase.receive' AND "
                  "json_extract(after_json, '$.paid_now') IS NULL AND "
                  "json_extract(after_json, '$.balance_after_pesewas') = 15000"),
            1);
}

TEST_F(Receiving, TheRulesOfAPurchaseInOrder) {
  const Item item = t.AddItem("Rice");
  // Starts from a valid one-line purchase and applies one change, so the code that comes back is
  // down to that change.
  auto with = [&](auto change) {
    NewPurchase p = t.OneLine(supplier, item, 1000, 100);
    change(p);
    return CodeOf(t.Receive(p));
  };
  const std::string tomorrow =
      cashup::FormatDate(std::chrono::year_month_day(cashup::Today(t.clock().Now()) + std::chrono::days(1)));
  // 2024-2-3 lacks its leading zeros and must fail on its form, since it would not compare
  // correctly as text.
  for (const std::string& d : {tomorrow, std::string("1999-12-31"), std::string("2024-2-3"), std::string("")})
    EXPECT_EQ(with([&](NewPurchase& p) { p.purchase_date = d; }), "invalid_purchase_date") << d;
  EXPECT_EQ(with([&](NewPurchase& p) { p.purchase_date = "2000-01-01"; }), "ok");
  EXPECT_EQ(with([](NewPurchase& p) { p.lines.clear(); }), "no_lines");
  // One line over the limit, then exactly at it. The second also shows that an item may repeat
  // across lines.
  EXPECT_EQ(with([](NewPurchase& p) { p.lines.resize(201, p.lines[0]); }), "too_many_lines");
  EXPECT_EQ(with([](NewPurchase& p) { p.lines.resize(200, p.lines[0]); }), "ok");
  EXPECT_EQ(with([](NewPurchase& p) { p.invoice_no = std::string(41, 'x'); }), "invalid_invoice");
  EXPECT_EQ(with([](NewPurchase& p) { p.note = std::string(201, 'x'); }), "note_too_long");
  EXPECT_EQ(with([](NewPurchase& p) { p.paid = NewSupplierPayment{"Cash", 100, "", ""}; }), "invalid_method");
  EXPECT_EQ(with([](NewPurchase& p) { p.supplier_id = "nobody"; }), "supplier_not_found");
  EXPECT_EQ(with([&](NewPurchase& p) { p.lines[0].variant_id = "nothing"; }), "variant_not_found");
  const Item other = t.AddItem("Beans");
  // The unit exists but belongs to Beans, which must not be reported as an unknown variant.
  EXPECT_EQ(with([&](NewPurchase& p) { p.lines[0].sell_unit_id = other.unit_id; }), "unit_mismatch");
  t.Exec("UPDATE sell_unit SET active = 0 WHERE id = ?", {other.unit_id});
  // Variant and unit are both changed so that they belong together; otherwise unit_mismatch would
  // answer first.
  EXPECT_EQ(with([&](NewPurchase& p) {
              p.lines[0] = {other.variant_id, other.unit_id, 1000, 100};
            }),
            "inactive");
  EXPECT_THAT(t.Receive(t.OneLine(supplier, item, 1000, 100), &t.cashier), testkit::HasCode("forbidden"));
}

TEST_F(Receiving, AnInvoiceIsRecordedOncePerSupplier) {
  const Item item = t.AddItem("Rice");
  auto invoice = [&](const std::string& supplier_id, const std::string& no) {
    NewPurchase p = t.OneLine(supplier_id, item, 1000, 100);
    p.invoice_no = no;
    return t.Receive(p);
  };
  ASSERT_TRUE(invoice(supplier, "INV-7"));
  // Trimmed and lower-cased, this gives the same key as INV-7. The message quotes the number as
  // typed in the repeat, without its spaces.
  auto again = invoice(supplier, "  inv-7 ");
  EXPECT_THAT(again, testkit::HasCode("duplicate_invoice"));
  EXPECT_EQ(MessageOf(again), "Invoice inv-7 from A1 Traders is already recorded.");
  // Uniqueness is per supplier, so the same number from another one is a different invoice.
  EXPECT_TRUE(invoice(t.Supplier("Other Ltd"), "INV-7"));
  // Blank numbers do not clash, even from one supplier.
  EXPECT_TRUE(invoice(supplier, ""));
  EXPECT_TRUE(invoice(supplier, ""));
}

TEST_F(Receiving, PayingNowIsBoundByTheTotalAndTheClosedDay) {
  const Item item = t.AddItem("Rice");
  NewPurchase p = t.OneLine(supplier, item, 1000, 15000);
  // One pesewa above the total of 1000 * 15000 / 1000 = 15000. The spaces around the reference
  // must be gone from the reply.
  p.paid = NewSupplierPayment{"momo", 15001, " 555 ", ""};
  EXPECT_THAT(t.Receive(p), testkit::HasCode("exceeds_total"));
  // Paying exactly the total is allowed and leaves nothing owed.
  p.paid->amount_pesewas = 15000;
  auto got = t.Receive(p);
  ASSERT_THAT(got, testkit::IsOk());
  EXPECT_EQ((*got)["balance_after_pesewas"], 0);
  EXPECT_EQ((*got)["payment"]["momo_ref"], "555");
  EXPECT_EQ((*got)["payment"]["purchase_id"], (*got)["id"]);

  t.CloseDay(t.Today());
  EXPECT_THAT(t.Receive(p), testkit::HasCode("day_closed"));
  p.paid.reset();
  EXPECT_TRUE(t.Receive(p));
  // The fully paid delivery and the one without money; the two refusals left no row.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM purchase"), 2);
}

TEST_F(Receiving, ARepeatedKeyReplaysOrIsRefused) {
  const Item item = t.AddItem("Rice");
  const NewPurchase p = t.OneLine(supplier, item, 2000, 100);
  auto first = t.svc().Receive("key-00000001", "hash-a", t.owner, p);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->replayed);
  auto again = t.svc().Receive("key-00000001", "hash-a", t.owner, p);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(again->body, first->body);
  // The key is bound to both the fingerprint and the user, so a change in either is refused and
  // not replayed.
  EXPECT_THAT(t.svc().Receive("key-00000001", "hash-b", t.owner, p),
              testkit::HasCode("idempotency_mismatch"));
  EXPECT_THAT(t.svc().Receive("key-00000001", "hash-a", t.manager, p),
              testkit::HasCode("idempotency_mismatch"));
  EXPECT_THAT(t.svc().Receive("short", "hash-a", t.owner, p), testkit::HasCode("idempotency_key_required"));
  // Two successful answers but one delivery: the stock moved once, by 2000.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM stock_movement"), 1);
  EXPECT_EQ(t.Int("SELECT on_hand_milli FROM variant WHERE id = ?", {item.variant_id}), 2000);
}

TEST_F(Receiving, TheListIsNewestFirstAndBoundedByDefault) {
  const Item item = t.AddItem("Rice");
  // The clock moves on after each delivery, so two purchases with the same paperwork date still
  // differ in created_at. That is what puts b ahead of a below.
  auto on = [&](const std::string& date, std::int64_t cost) {
    NewPurchase p = t.OneLine(supplier, item, 1000, cost);
    p.purchase_date = date;
    auto got = t.Receive(p);
    EXPECT_THAT(got, testkit::IsOk());
    t.clock().Advance(std::chrono::seconds(1));
    return got ? (*got)["id"].get<std::string>() : "";
  };
  // Today is 2026-03-05; 366 days back is 2025-03-05.
  const std::string old = on("2025-03-04", 100);
  // The first day of the default window; `old` lies one day before it, just outside.
  const std::string edge = on("2025-03-05", 200);
  const std::string a = on("2026-03-01", 300);
  const std::string b = on("2026-03-01", 400);
  auto ids = [&](std::string_view sup, std::string_view from, std::string_view to) {
    std::vector<std::string> out;
    auto got = t.svc().ListPurchases(sup, from, to);
    EXPECT_THAT(got, testkit::IsOk());
    if (got)
      for (const auto& s : *got) out.push_back(s.id);
    return out;
  };
  EXPECT_EQ(ids("", "", ""), (std::vector<std::string>{b, a, edge}));
  EXPECT_EQ(ids("", "2000-01-01", ""), (std::vector<std::string>{b, a, edge, old}));
  // With `to` alone there is no default start, so the older purchase appears.
  EXPECT_EQ(ids("", "", "2025-12-31"), (std::vector<std::string>{edge, old}));
  EXPECT_EQ(ids("", "2026-03-01", "2026-03-01"), (std::vector<std::string>{b, a}));
  // A range that ends before it starts gives an empty list, not an error.
  EXPECT_EQ(ids("", "2026-03-02", "2026-03-01"), (std::vector<std::string>{}));
  EXPECT_EQ(ids("someone else", "", ""), (std::vector<std::string>{}));
  // Month 13 has the right form but is no date; the next one lacks a leading zero. Either end of
  // the range is checked.
  EXPECT_THAT(t.svc().ListPurchases("", "2024-13-01", ""), testkit::HasCode("invalid_date"));
  EXPECT_THAT(t.svc().ListPurchases("", "", "2024-1-01"), testkit::HasCode("invalid_date"));
  auto list = t.svc().ListPurchases(supplier, "", "");
  // The front row is b, the later entry on the newest date, with a total of 1000 * 400 / 1000 =
  // 400.
  EXPECT_EQ(list->front().supplier_name, "A1 Traders");
  EXPECT_EQ(list->front().line_count, 1);
  EXPECT_EQ(list->front().total_pesewas, 400);
}

}  // namespace
}  // namespace tavro::purchases
