/*
 * These tests check that the balance, the aging buckets, the last-payment fields and the statement
 * agree with each other after sales, collections, voids and pay-backs. Data is posted through the
 * fixture with a clock the tests move by hand, then read back through the service. The balance
 * comes from the postings alone, while aging also depends on allocations, so the aging test
 * allocates before it reads. One test compares the grouped queries behind the customer list with
 * the single-customer queries, field by field.
 */
#include "customers/balance.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "customers/allocate.hpp"
#include "customers/errors.hpp"
#include "customers/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::customers {
namespace {

using testing::CodeOf;
using testing::CustomersDB;

class BalanceTest : public ::testing::Test {
 protected:
  CustomersDB t;
};

TEST_F(BalanceTest, EveryPostingMovesTheBalanceAndTheStatementAgrees) {
  const std::string c = t.Customer("Ama");
  // Filled in while the steps run. The lambdas capture them by reference because the ids do not
  // exist yet when the list is built.
  std::string s1, s2, p1;
  struct Step {
    const char* what;
    std::function<void()> post;
    std::int64_t balance;
  };
  // Each balance builds on the step before, so the order matters: 6000 + 5000 = 11000, less 3000
  // is 8000, and voiding that collection gives 11000 again. Voiding the second sale leaves 6000,
  // collecting 6500 gives -500, and paying back 500 ends at 0.
  const std::vector<Step> steps = {
      {"credit sale, part cash", [&] { s1 = t.Sale(c, {.credit = 6000, .cash = 4000, .days_ago = 3}); },
       6000},
      {"second credit sale", [&] { s2 = t.CreditSale(c, 5000, 1); }, 11000},
      {"collection", [&] { p1 = t.Collection(c, 3000); }, 8000},
      {"allocation changes nothing", [&] { ASSERT_TRUE(t.Apply(c)); }, 8000},
      {"a cash-only sale changes nothing", [&] { t.Sale(c, {.cash = 900}); }, 8000},
      {"void of the collection", [&] { t.VoidCollection(p1); }, 11000},
      {"void of a sale", [&] { t.VoidSale(s2); }, 6000},
      {"second collection", [&] { t.Collection(c, 6500); }, -500},
      {"pay-back of the credit", [&] { t.PayBack(c, 500); }, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.post();
    EXPECT_EQ(t.Balance(c).value(), step.balance);
    auto got = t.svc().Get(c);
    ASSERT_THAT(got, testkit::IsOk());
    EXPECT_EQ(got->balance_pesewas, step.balance);
    auto st = t.svc().StatementOf(c);
    ASSERT_THAT(st, testkit::IsOk());
    // Stops the test here if there are no entries, since calling back() on an empty list is
    // undefined.
    ASSERT_FALSE(st->entries.empty());
    EXPECT_EQ(st->entries.back().running_pesewas, step.balance);
    EXPECT_EQ(st->customer.balance_pesewas, step.balance);
  }
  EXPECT_THAT(t.Balance("nobody"), testkit::HasCode("customer_not_found"));
}

TEST_F(BalanceTest, AgingBucketsByDaysOfTheOpenPart) {
  const std::string c = t.Customer("Kofi");
  struct Sale {
    int days_ago;
    std::int64_t credit;
  };
  // The amounts are distinct powers of two, so a bucket's sum shows exactly which sales went into
  // it. The ages sit on both sides of each limit: 30 and 31, 60 and 61, 90 and 91. The sale dated
  // tomorrow has -1 days and counts in the first bucket.
  for (Sale s : {Sale{-1, 1}, Sale{0, 2}, Sale{30, 4}, Sale{31, 8}, Sale{60, 16}, Sale{61, 32}, Sale{90, 64},
                 Sale{91, 128}, Sale{400, 256}})
    t.CreditSale(c, s.credit, s.days_ago);
  // Half of the oldest sale is paid: only the open half ages.
  const std::string paid = t.CreditSale(c, 1000, 500);
  // Allocation starts with the oldest sale, the one of 500 days, so the whole collection lands
  // there and 500 of its 1000 stays open.
  const std::string half = t.Collection(c, 500);
  ASSERT_TRUE(t.Apply(c));
  EXPECT_EQ(t.Allocated(half, paid), 500);
  auto got = t.svc().Get(c);
  ASSERT_THAT(got, testkit::IsOk());
  EXPECT_EQ(got->aging.d0_30, 1 + 2 + 4);
  EXPECT_EQ(got->aging.d31_60, 8 + 16);
  EXPECT_EQ(got->aging.d61_90, 32 + 64);
  EXPECT_EQ(got->aging.d90_plus, 128 + 256 + 500);
  // The buckets add up to the balance only because no collected money is left free: 1511 of credit
  // less 500 is 1011, and the open parts are 511 + 500.
  EXPECT_EQ(got->aging.d0_30 + got->aging.d31_60 + got->aging.d61_90 + got->aging.d90_plus,
            got->balance_pesewas);
}

TEST_F(BalanceTest, LastPaymentAndDaysSince) {
  // Never paid: days from the oldest open sale.
  const std::string never = t.Customer("Never");
  t.CreditSale(never, 700, 12);
  t.CreditSale(never, 700, 2);
  auto got = t.svc().Get(never);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->last_payment_at);
  EXPECT_EQ(got->days_since_last_payment, 12);

  // Nothing at all: both null.
  got = t.svc().Get(t.Customer("Nothing"));
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->last_payment_at);
  EXPECT_FALSE(got->days_since_last_payment);
  EXPECT_EQ(got->balance_pesewas, 0);

  // A collection today counts 0 days; a newer voided one is not the last
  // payment; one without a business date counts from its local date.
  const std::string payer = t.Customer("Payer");
  t.CreditSale(payer, 5000, 40);
  // Posts the collection three days in the past; the clock is set back to the start before
  // reading. The open sale is 40 days old, so a result of 3 shows that the payment's date was used
  // and not the sale's.
  t.clock().Advance(std::chrono::hours(-24 * 3));
  const std::string old = t.Collection(payer, 100);
  t.Exec("UPDATE payment SET business_date = NULL WHERE id = ?", {old});
  const Instant old_at = t.clock().Now();
  t.clock().Set(testing::T0());
  got = t.svc().Get(payer);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->last_payment_at, old_at);
  EXPECT_EQ(got->days_since_last_payment, 3);

  t.Collection(payer, 100);
  const Instant today_at = t.clock().Now();
  // Makes the voided collection the newest by creation time, so it would be picked if voided ones
  // were not left out.
  t.clock().Advance(std::chrono::minutes(5));
  t.VoidCollection(t.Collection(payer, 100));
  got = t.svc().Get(payer);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->last_payment_at, today_at);
  EXPECT_EQ(got->days_since_last_payment, 0);
}

TEST_F(BalanceTest, TheListReadsTheSameAsOneCustomerAtATime) {
  // The list fills every customer's derived fields from grouped queries;
  // each must come out as the one-customer read gives it.
  for (int i = 0; i < 6; ++i) {
    const std::string c = t.Customer("C" + std::to_string(i), i != 5);
    // Sales are 25 days apart, so higher customers reach more buckets. For i = 5 the ages run from
    // 0 to 125 days, and the collection of 1500 comes off the oldest sale of 6000, leaving 5000 +
    // 4500 over 90 days.
    for (int j = 0; j <= i; ++j) t.CreditSale(c, 1000 * (j + 1), 25 * j);
    if (i % 2 == 1) t.Collection(c, 1500);
    if (i == 4) t.PayBack(c, 200);
    ASSERT_TRUE(t.Apply(c));
  }
  // Has no rows in the aging or last-payment queries, so its derived fields must come out empty in
  // both reads.
  t.Customer("Empty");
  auto all = t.svc().List("", false, true);
  ASSERT_THAT(all, testkit::IsOk());
  ASSERT_EQ(all->size(), 7u);
  for (const Customer& listed : *all) {
    SCOPED_TRACE(listed.name);
    auto one = t.svc().Get(listed.id);
    ASSERT_TRUE(one);
    // Comparing the encoded text covers all the encoded fields at once, including those left null.
    EXPECT_EQ(nlohmann::ordered_json(ToJSON(listed)).dump(), ToJSON(*one).dump());
  }
}

TEST_F(BalanceTest, TheStatementInOrderWithItsKindsAndNotes) {
  const std::string c = t.Customer("Esi");
  EXPECT_TRUE(t.svc().StatementOf(c)->entries.empty());

  // Three entries in one stored instant: sale, collection, pay-back.
  const std::string sale = t.Sale(c, {.credit = 3000, .cash = 500, .days_ago = 0});
  // The clock has not moved since the sale, so creation time alone cannot put these entries in
  // order.
  const std::string momo = t.Collection(c, 1000, "momo", "TX77");
  const std::string back = t.PayBack(c, 200);
  // Separates the next postings from the three above, which are compared by position.
  t.clock().Advance(std::chrono::seconds(1));
  const std::string voided_sale = t.CreditSale(c, 999);
  t.VoidSale(voided_sale);
  const std::string bounced = t.Collection(c, 400, "bank");
  t.VoidCollection(bounced);
  t.Sale(c, {.cash = 100});  // no credit: not on the statement

  auto st = t.svc().StatementOf(c);
  ASSERT_THAT(st, testkit::IsOk());
  struct Want {
    std::string id, kind, note;
    std::int64_t debit, credit, running;
    bool voided;
  };
  // The running balance goes up with debits and down with credits: 3000, then 3000 - 1000 = 2000,
  // then 2000 + 200 = 2200.
  const std::vector<Want> want = {
      {sale, "credit_sale", "", 3000, 0, 3000, false},
      {momo, "payment", "MoMo TX77", 0, 1000, 2000, false},
      {back, "payback", "MoMo", 200, 0, 2200, false},
  };
  // Three live entries and two voided ones; the cash sale adds none.
  ASSERT_EQ(st->entries.size(), 5u);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const StatementEntry& e = st->entries[i];
    SCOPED_TRACE(want[i].kind);
    EXPECT_EQ(e.id, want[i].id);
    EXPECT_EQ(e.kind, want[i].kind);
    EXPECT_EQ(e.note, want[i].note);
    EXPECT_EQ(e.debit_pesewas, want[i].debit);
    EXPECT_EQ(e.credit_pesewas, want[i].credit);
    EXPECT_EQ(e.running_pesewas, want[i].running);
    EXPECT_EQ(e.voided, want[i].voided);
  }
  EXPECT_EQ(st->entries[0].date, t.Date(0));
  EXPECT_EQ(st->entries[0].created_by, "");
  EXPECT_EQ(st->entries[1].created_by, t.cashier.id);
  // Voided entries keep their amounts and change nothing.
  const StatementEntry& vs = st->entries[3].kind == "credit_sale_voided" ? st->entries[3] : st->entries[4];
  // The two voided entries share one instant, so either may come first and each is looked up by
  // its kind.
  const StatementEntry& vc = st->entries[3].kind == "payment_voided" ? st->entries[3] : st->entries[4];
  EXPECT_EQ(vs.kind, "credit_sale_voided");
  EXPECT_EQ(vs.note, "wrong item");
  EXPECT_EQ(vs.debit_pesewas, 999);
  EXPECT_EQ(vc.kind, "payment_voided");
  EXPECT_EQ(vc.note, "bounced");
  EXPECT_EQ(vc.credit_pesewas, 400);
  EXPECT_EQ(st->entries.back().running_pesewas, 2200);
  EXPECT_EQ(st->customer.balance_pesewas, 2200);
  EXPECT_THAT(t.svc().StatementOf("nobody"), testkit::HasCode("customer_not_found"));
}

}  // namespace
}  // namespace tavro::customers
