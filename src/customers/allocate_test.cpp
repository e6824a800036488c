/*
 * These tests post sales, collections and pay-backs through the fixture, run allocation, and
 * compare how much of each payment ends up on each sale. They cover the automatic path, which goes
 * oldest sale first, the hand-chosen parts that come ahead of it, and the release of a voided
 * sale's money to other open sales. The last test covers the credit check, which has to see
 * uncommitted writes of its own transaction. Amounts are picked so that a wrong order or a missed
 * deduction changes the expected numbers.
 */
#include "customers/allocate.hpp"

#include <gtest/gtest.h>

#include "customers/errors.hpp"
#include "customers/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::customers {
namespace {

using testing::CodeOf;
using testing::CustomersDB;
using testing::MessageOf;

class AllocateTest : public ::testing::Test {
 protected:
  // A failed read is recorded as a test failure and comes back as an empty list, so a test that
  // expects no open sales still fails on it.
  std::vector<OpenSale> Open(const std::string& c) {
    auto r = t.pool().Read([&](db::Conn& tx) { return OpenSalesTx(tx, c); });
    EXPECT_THAT(r, testkit::IsOk());
    return r ? *r : std::vector<OpenSale>{};
  }
  // The amount is passed separately from the payment id, so callers must give the amount the
  // collection was posted with. Each call is one transaction of its own.
  Result<void> Manual(const std::string& c, const std::string& payment, std::int64_t amount,
                      std::vector<ManualAllocation> parts) {
    return db::WithTx(t.pool(), [&](db::Conn& tx) {
      return ApplyManualTx(tx, t.owner.id, c, payment, amount, parts, t.clock().Now());
    });
  }
  Result<Released> Release(const std::string& sale) {
    return db::WithTx(t.pool(),
                      [&](db::Conn& tx) { return ReleaseSaleTx(tx, t.owner.id, sale, t.clock().Now()); });
  }
  CustomersDB t;
  // Built through `t`, so it must stay declared after it: members are initialised in declaration
  // order.
  const std::string c = t.Customer("Ama");
};

TEST_F(AllocateTest, OldestMoneyPaysTheOldestSale) {
  // The newer sale is inserted first, so insertion order and age disagree. Of the 10000, the older
  // sale takes its full 6000 and the newer one gets the remaining 4000 of its 7000, which leaves
  // 3000 open.
  const std::string newer = t.CreditSale(c, 7000, 1);
  const std::string older = t.CreditSale(c, 6000, 2);
  const std::string pay = t.Collection(c, 10000);
  ASSERT_TRUE(t.Apply(c));
  EXPECT_EQ(t.Allocated(pay, older), 6000);
  EXPECT_EQ(t.Allocated(pay, newer), 4000);
  auto open = Open(c);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].sale_id, newer);
  EXPECT_EQ(open[0].credit_pesewas, 7000);
  EXPECT_EQ(open[0].paid_pesewas, 4000);
  EXPECT_EQ(open[0].open_pesewas, 3000);

  // Two collections against one sale: the older collection first, and both
  // end with nothing free.
  const std::string first = t.Collection(c, 1500);
  // Gives the two collections different creation times. Together their 1500 + 1500 exactly close
  // the 3000 still open.
  t.clock().Advance(std::chrono::seconds(1));
  const std::string second = t.Collection(c, 1500);
  ASSERT_TRUE(t.Apply(c));
  EXPECT_EQ(t.Allocated(first, newer), 1500);
  EXPECT_EQ(t.Allocated(second, newer), 1500);
  EXPECT_TRUE(Open(c).empty());
  auto free = t.pool().Read([&](db::Conn& tx) { return UnallocatedTx(tx, c); });
  ASSERT_TRUE(free);
  EXPECT_TRUE(free->empty());
  // Nothing more to do is no error and writes nothing.
  const auto rows = t.Int("SELECT COUNT(*) FROM payment_allocation");
  ASSERT_TRUE(t.Apply(c));
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM payment_allocation"), rows);
}

TEST_F(AllocateTest, OldestIsByDateAndTimeNotByReceiptText) {
  // On a busy day receipt -10000 follows -9999, though it sorts first as text.
  const std::string r9999 = t.Sale(c, {.credit = 100, .receipt_no = "260305-9999"});
  // The later creation time is what ranks the second sale behind the first; both carry the same
  // business day in their receipt numbers.
  t.clock().Advance(std::chrono::seconds(1));
  const std::string r10000 = t.Sale(c, {.credit = 100, .receipt_no = "260305-10000"});
  // Enough for one of the two sales only, so a wrong order would swap the expected 100 and 0.
  const std::string pay = t.Collection(c, 100);
  ASSERT_TRUE(t.Apply(c));
  EXPECT_EQ(t.Allocated(pay, r9999), 100);
  EXPECT_EQ(t.Allocated(pay, r10000), 0);
}

TEST_F(AllocateTest, FreeMoneyLeavesOutWhatPayBacksTook) {
  const std::string pay = t.Collection(c, 1000);
  const std::string back = t.PayBack(c, 300);
  // Ties the pay-back to the collection it was taken from. That leaves 1000 - 300 = 700 free, and
  // the sale of 2000 is large enough not to be the limit.
  t.Exec(
      "INSERT INTO refund_allocation (id, customer_refund_id, payment_id, amount_pesewas, created_at) "
      "VALUES ('ra1', ?, ?, 300, ?)",
      {back, pay, t.Now()});
  const std::string sale = t.CreditSale(c, 2000);
  ASSERT_TRUE(t.Apply(c));
  EXPECT_EQ(t.Allocated(pay, sale), 700);
}

TEST_F(AllocateTest, HandChosenPartsFirstThenOldest) {
  const std::string oldest = t.CreditSale(c, 5000, 9);
  const std::string middle = t.CreditSale(c, 5000, 5);
  const std::string newest = t.CreditSale(c, 5000, 1);
  const std::string pay = t.Collection(c, 10000);
  // The manual part must be written before the automatic run, which would otherwise hand out the
  // whole 10000. After 3000 for the newest sale, 7000 is left: 5000 closes the oldest and 2000
  // goes to the middle one.
  ASSERT_TRUE(Manual(c, pay, 10000, {{newest, 3000}}));
  ASSERT_TRUE(t.Apply(c));
  EXPECT_EQ(t.Allocated(pay, newest), 3000);
  EXPECT_EQ(t.Allocated(pay, oldest), 5000);
  EXPECT_EQ(t.Allocated(pay, middle), 2000);
  // The smallest rowid belongs to the row inserted first, so this checks the order of writing and
  // not just the amounts.
  auto first = t.Int(
      "SELECT COUNT(*) FROM payment_allocation WHERE sale_id = ? AND rowid = "
      "(SELECT MIN(rowid) FROM payment_allocation)",
      {newest});
  EXPECT_EQ(first, 1) << "the hand-chosen part is written first";
}

TEST_F(AllocateTest, HandChosenPartsThatDoNotFit) {
  const std::string open = t.CreditSale(c, 5000, 3);
  // One day older than `open`, so the collection of 1000 below goes here and leaves `open` with
  // its full 5000.
  const std::string paid = t.CreditSale(c, 1000, 4);
  t.Collection(c, 1000);
  ASSERT_TRUE(t.Apply(c));  // pays `paid` in full
  const std::string voided = t.CreditSale(c, 1000);
  t.VoidSale(voided);
  const std::string cash_only = t.Sale(c, {.cash = 800});
  const std::string other = t.CreditSale(t.Customer("Other"), 1000);
  // Left unallocated on purpose: no automatic run follows, so all 4000 is available to every case
  // below.
  const std::string pay = t.Collection(c, 4000);

  const std::string one_sale = "That's more than is still owed on that sale.";
  struct Case {
    const char* what;
    std::vector<ManualAllocation> parts;
    std::string code, message;
  };
  // Two limits apply: 5000 open on the sale and 4000 in the payment. The parts 5001 and 3000 +
  // 3000 break both, and the message about the sale is the one expected; 4001 fits the sale and
  // breaks only the payment's limit.
  const std::vector<Case> cases = {
      {"another customer's sale", {{other, 1}}, "sale_not_found", "That sale doesn't exist."},
      {"a voided sale", {{voided, 1}}, "sale_not_found", "That sale doesn't exist."},
      {"a sale without credit", {{cash_only, 1}}, "sale_not_found", "That sale doesn't exist."},
      {"no such sale", {{"nope", 1}}, "sale_not_found", "That sale doesn't exist."},
      {"a fully paid sale", {{paid, 1}}, "allocation_too_large", one_sale},
      {"more than is open", {{open, 5001}}, "allocation_too_large", one_sale},
      {"two parts sharing one sale", {{open, 3000}, {open, 3000}}, "allocation_too_large", one_sale},
      {"more than the collection",
       {{open, 4001}},
       "allocation_too_large",
       "The chosen sales add up to more than this payment."},
  };
  for (const Case& k : cases) {
    auto r = Manual(c, pay, 4000, k.parts);
    EXPECT_EQ(CodeOf(r), k.code) << k.what;
    EXPECT_EQ(MessageOf(r), k.message) << k.what;
  }
  // A refused request leaves no rows behind, not even for a first part that would have fitted
  // alone.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM payment_allocation WHERE payment_id = ?", {pay}), 0);
  // Naming a sale twice is allowed when the sum fits: 2500 + 1500 = 4000, within the 5000 open and
  // equal to the payment.
  ASSERT_TRUE(Manual(c, pay, 4000, {{open, 2500}, {open, 1500}}));
  EXPECT_EQ(t.Allocated(pay, open), 4000);
}

TEST_F(AllocateTest, ReleasingAVoidedSaleMovesItsMoneyOn) {
  const std::string first = t.CreditSale(c, 3000, 2);
  const std::string second = t.CreditSale(c, 3000, 1);
  const std::string pay = t.Collection(c, 3000);
  ASSERT_TRUE(t.Apply(c));
  ASSERT_EQ(t.Allocated(pay, first), 3000);

  t.VoidSale(first);
  // No separate allocation run follows: the release itself frees the 3000 and puts it on the
  // second sale. The balance is then 3000 of remaining credit less 3000 collected, so 0.
  auto r = Release(first);
  ASSERT_THAT(r, testkit::IsOk());
  EXPECT_FALSE(r->reactivated);
  EXPECT_EQ(r->balance_pesewas, 0);
  EXPECT_EQ(t.Allocated(pay, first), 0);
  EXPECT_EQ(t.Allocated(pay, second), 3000);
  // The old allocation is kept and marked as reversed, with the user who did it, instead of being
  // deleted.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM payment_allocation WHERE reversed_at IS NOT NULL AND reversed_by = ?",
                  {t.owner.id}),
            1);
}

TEST_F(AllocateTest, ReleaseOfOtherSales) {
  // A sale without a customer has no balance and no allocations to undo, so its release succeeds
  // and writes nothing to the table.
  const std::string walk_in = t.Sale("", {.cash = 500});
  t.VoidSale(walk_in);
  const auto allocations = t.Int("SELECT COUNT(*) FROM payment_allocation");
  auto r = Release(walk_in);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->reactivated);
  EXPECT_EQ(r->balance_pesewas, 0);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM payment_allocation"), allocations);

  EXPECT_THAT(Release("nope"), testkit::HasCode("sale_not_found"));
  // A sale that has not been voided is refused with a plain error text instead of one of the
  // customer error codes.
  const std::string live = t.CreditSale(c, 100);
  r = Release(live);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "release sale " + live + ": sale is completed, not voided");

  // An inactive customer whose paid sale is voided is left in credit, and
  // active again.
  const std::string gone = t.Customer("Gone");
  const std::string sale = t.CreditSale(gone, 800);
  t.Collection(gone, 800);
  ASSERT_TRUE(t.Apply(gone));
  // At this point 800 of credit and 800 collected give a balance of 0. Voiding the sale drops the
  // credit but not the collection, hence -800.
  t.Exec("UPDATE customer SET active = 0 WHERE id = ?", {gone});
  t.VoidSale(sale);
  r = Release(sale);
  ASSERT_THAT(r, testkit::IsOk());
  EXPECT_TRUE(r->reactivated);
  EXPECT_EQ(r->balance_pesewas, -800);
  EXPECT_EQ(t.Audits("customer.reactivated"), 1);
}

TEST_F(AllocateTest, CreditCheckReadsInsideTheTransaction) {
  const std::string k = t.Customer("Kwame");
  t.Exec("UPDATE customer SET credit_limit_pesewas = 9000 WHERE id = ?", {k});
  t.CreditSale(k, 2500);
  // The update touches every credit payment, but this test has just one, so the balance moves from
  // 2500 to 2600. A read through another connection would still give 2500, as the change is not
  // committed yet.
  auto info = db::WithTx(t.pool(), [&](db::Conn& tx) -> Result<CreditInfo> {
    // The caller's own earlier write counts.
    TRY(tx.Exec("UPDATE payment SET amount_pesewas = 2600 WHERE method = 'credit'"));
    return t.svc().CreditCheckTx(tx, k);
  });
  ASSERT_THAT(info, testkit::IsOk());
  EXPECT_EQ(info->name, "Kwame");
  EXPECT_TRUE(info->active);
  EXPECT_EQ(info->limit_pesewas, 9000);
  EXPECT_EQ(info->balance_pesewas, 2600);
  auto missing = db::WithTx(t.pool(), [&](db::Conn& tx) { return t.svc().CreditCheckTx(tx, "nobody"); });
  EXPECT_THAT(missing, testkit::HasCode("customer_not_found"));
}

}  // namespace
}  // namespace tavro::customers
