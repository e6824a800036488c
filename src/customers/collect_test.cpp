/*
 * Runs collections on account and their voids through the customer service on a test database,
 * then compares the replies with the stored rows. Take supplies the idempotency key and
 * fingerprint that ReceivePayment needs, and Void passes a user and a reason to VoidCollection.
 * Sales, spare money and closed days are set up through the CustomersDB fixture or plain SQL,
 * after which the tests look at balances, allocations and audit entries. Amounts are in pesewas,
 * and a negative balance means the shop holds money for the customer.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "customers/collection.hpp"
#include "customers/errors.hpp"
#include "customers/fixture_test.hpp"
#include "idem/idem.hpp"
#include "testkit/result.hpp"

namespace tavro::customers {
namespace {

using nlohmann::json;
using testing::CodeOf;
using testing::CustomersDB;
using testing::MessageOf;

class Collections : public ::testing::Test {
 protected:
  Result<Posted<Collection>> Take(const std::string& customer, NewCollection in,
                                  const users::User* who = nullptr, std::string key = "") {
    // A test that names no key gets a new one, collect-1, then collect-2, so two equal payments in
    // one test count as two requests and not as a replay.
    if (key.empty()) key = "collect-" + std::to_string(++keys_);
    // The fingerprint covers the customer, the key and the amount, but not the method, the chosen
    // sales or the user. With one key, 200 and 300 therefore hash differently, while two requests
    // that differ in method alone would hash the same.
    const std::string hash = idem::Hash(kCollectScope, {customer, key + std::to_string(in.amount_pesewas)});
    return t.svc().ReceivePayment(who ? *who : t.cashier, customer, in, key, hash);
  }
  static NewCollection Cash(std::int64_t amount, std::vector<ManualAllocation> parts = {}) {
    return NewCollection{"cash", amount, "", std::move(parts)};
  }
  Result<Collection> Void(const std::string& id, const users::User& who, std::string reason = "bounced") {
    return t.svc().VoidCollection(id, who, reason);
  }
  // A balance that can't be read becomes -999999, a value no test expects, so the failure shows up
  // as a wrong balance.
  std::int64_t Balance(const std::string& c) { return t.Balance(c).value_or(-999999); }
  // Nothing of a refused collection is left behind.
  void ExpectNoCollection() {
    EXPECT_EQ(t.Int("SELECT COUNT(*) FROM payment WHERE sale_id IS NULL"), 0);
    EXPECT_EQ(t.Int("SELECT COUNT(*) FROM payment_allocation"), 0);
    EXPECT_EQ(t.Int("SELECT COUNT(*) FROM receipt_counter"), 0);
    EXPECT_EQ(t.Int("SELECT COUNT(*) FROM idempotency_key"), 0);
    EXPECT_EQ(t.Audits("collection.create"), 0);
  }

  // Must stay above `ama`: members are initialised in the order they are declared, and `ama` is
  // made through `t`.
  CustomersDB t;
  const std::string ama = t.Customer("Ama");
  int keys_ = 0;
};

// Ama owes 50 + 80 = 130 and pays 100. The 30 chosen by hand goes to the newer sale first; the
// other 70 then goes oldest first, 50 to close the older sale and 20 to the newer. The newer sale
// thus has two separate allocations, and 130 - 100 = 30 stays owed.
TEST_F(Collections, ChosenSalesFirstThenOldestFirst) {
  const std::string older = t.CreditSale(ama, 50, 2);
  const std::string newer = t.CreditSale(ama, 80, 1);
  auto got = Take(ama, Cash(100, {{newer, 30}}));
  ASSERT_THAT(got, testkit::IsOk());
  EXPECT_FALSE(got->replayed);
  const Collection& c = got->value;
  // Stops the test on a wrong count, because the loop below indexes the allocations without a
  // bounds check.
  ASSERT_EQ(c.allocations.size(), 3u);
  const std::vector<std::pair<std::string, std::int64_t>> want{{newer, 30}, {older, 50}, {newer, 20}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(c.allocations[i].sale_id, want[i].first) << i;
    EXPECT_EQ(c.allocations[i].amount_pesewas, want[i].second) << i;
    EXPECT_FALSE(c.allocations[i].reversed);
  }
  EXPECT_EQ(c.allocations[1].sale_business_date, t.Date(-2));
  EXPECT_EQ(c.receipt_no, "260305-0001");
  EXPECT_EQ(c.business_date, "2026-03-05");
  EXPECT_EQ(c.balance_after_pesewas, 30);
  EXPECT_EQ(c.customer_name, "Ama");
  EXPECT_EQ(c.created_by_name, "Cashier");
  EXPECT_EQ(c.method, "cash");
  EXPECT_EQ(Balance(ama), 30);
  // The balance is stored with the payment row as well as returned.
  EXPECT_EQ(t.Int("SELECT balance_after_pesewas FROM payment WHERE id = ?", {c.id}), 30);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'collection.create' AND entity = 'payment' "
                  "AND entity_id = ? AND json_array_length(after_json, '$.allocations') = 3",
                  {c.id}),
            1);
  const json j = ToJSON(c);
  // The field is left out when false, so its absence is what an ordinary collection's reply must
  // show.
  EXPECT_FALSE(j.contains("reactivated"));
  EXPECT_EQ(j["created_at"], "2026-03-05T12:00:00Z");
}

TEST_F(Collections, TheKeyGivesTheFirstReplyBackAndRefusesAnotherRequest) {
  t.CreditSale(ama, 500);
  auto first = Take(ama, Cash(200), nullptr, "same-key-1");
  ASSERT_THAT(first, testkit::IsOk());
  auto again = Take(ama, Cash(200), nullptr, "same-key-1");
  ASSERT_THAT(again, testkit::IsOk());
  EXPECT_TRUE(again->replayed);
  // Comparing the full JSON text proves that the replay returns the earlier reply, down to its id,
  // receipt number and time.
  EXPECT_EQ(ToJSON(again->value).dump(), ToJSON(first->value).dump());
  EXPECT_THAT(Take(ama, Cash(300), nullptr, "same-key-1"), testkit::HasCode("idempotency_mismatch"));
  // Take leaves the user out of the fingerprint, so this request hashes the same as the first; the
  // manager must be told apart from the cashier in some other way.
  EXPECT_THAT(Take(ama, Cash(200), &t.manager, "same-key-1"), testkit::HasCode("idempotency_mismatch"));
  EXPECT_THAT(Take(ama, Cash(200), nullptr, "short"), testkit::HasCode("idempotency_key_required"));
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM payment WHERE sale_id IS NULL"), 1);
  // 500 - 200 = 300: the replay and the three refusals took nothing more off the balance.
  EXPECT_EQ(Balance(ama), 300);
}

TEST_F(Collections, RefusalsInTheirOrderLeaveNothingBehind) {
  const std::string sale = t.CreditSale(ama, 1000);
  const std::string other = t.Customer("Kofi");
  const std::string others_sale = t.CreditSale(other, 500);
  const std::string inactive = t.Customer("Gone", false);
  const std::string in_credit = t.Customer("Credit");
  t.Collection(in_credit, 100);
  // Clears whatever the setup left here, so that the count of zero further down speaks for the
  // refused requests alone.
  t.Exec("DELETE FROM receipt_counter");
  // One more than kMaxAllocations. At 1 pesewa each they add up to 51, well within the payment of
  // 100, so the number of entries is what gets refused.
  const std::vector<ManualAllocation> fifty_one(51, ManualAllocation{sale, 1});
  struct Case {
    const char* name;
    std::string customer;
    NewCollection in;
    const char* code;
    // Left null where the code alone is compared.
    const char* message = nullptr;
  } cases[] = {
      {"capital method", ama, {"Cash", 100, "", {}}, "invalid_method", "Payment must be cash, MoMo or bank."},
      {"credit", ama, {"credit", 100, "", {}}, "invalid_method"},
      {"zero", ama, {"cash", 0, "", {}}, "invalid_amount", "The amount must be more than zero."},
      {"ref on cash",
       ama,
       {"cash", 100, "MP-1", {}},
       "invalid_momo_ref",
       "A MoMo reference goes only on a MoMo payment and is at most 40 characters."},
      {"long ref", ama, {"momo", 100, std::string(41, '7'), {}}, "invalid_momo_ref"},
      {"51 sales", ama, {"cash", 100, "", fifty_one}, "too_many_allocations", "Choose at most 50 sales."},
      {"zero part",
       ama,
       {"cash", 100, "", {{sale, 0}}},
       "invalid_amount",
       "Each amount for a chosen sale must be more than zero."},
      {"nobody", "nobody", Cash(100), "customer_not_found"},
      {"inactive", inactive, Cash(100), "customer_inactive", "This customer is no longer active."},
      {"in credit", in_credit, Cash(100), "nothing_owed", "This customer doesn't owe anything."},
      {"a pesewa more", ama, Cash(1001), "exceeds_balance", "That's more than Ama owes (GH₵ 10.00)."},
      {"another's sale", ama, Cash(100, {{others_sale, 50}}), "sale_not_found"},
      {"more than open", ama, Cash(1000, {{sale, 1001}}), "allocation_too_large"},
      {"more than paid", ama, Cash(100, {{sale, 101}}), "allocation_too_large",
       "The chosen sales add up to more than this payment."},
  };
  // The cases share one database, so a refusal that left something behind would also disturb the
  // cases after it, as well as the counts below.
  for (const Case& c : cases) {
    auto got = Take(c.customer, c.in);
    EXPECT_EQ(CodeOf(got), c.code) << c.name;
    if (c.message) {
      EXPECT_EQ(MessageOf(got), c.message) << c.name;
    }
  }
  // The customer in credit is left out because the setup gave them a collection of their own.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM payment WHERE sale_id IS NULL AND customer_id <> ?", {in_credit}), 0);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM payment_allocation"), 0);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM receipt_counter"), 0);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM idempotency_key"), 0);

  // The whole balance is fine, and a blank reference on cash is no reference.
  auto all = Take(ama, {"cash", 1000, "   ", {}});
  ASSERT_THAT(all, testkit::IsOk());
  EXPECT_EQ(all->value.balance_after_pesewas, 0);
  // The blank reference must be stored as NULL, not as an empty or blank string.
  EXPECT_EQ(t.Int("SELECT momo_ref IS NULL FROM payment WHERE id = ?", {all->value.id}), 1);
}

TEST_F(Collections, AClosedDayIsTestedBeforeTheBodyAndReplaysStillAnswer) {
  t.CreditSale(ama, 1000);
  auto before = Take(ama, Cash(100), nullptr, "before-close");
  ASSERT_TRUE(before);
  // Closes today by writing the cash-up row directly. The payment above had to be taken before
  // this, so that there is one to replay and one to void.
  t.Exec("INSERT INTO cash_up (id, business_date, status, created_at) VALUES ('c1', ?, 'closed', ?)",
         {t.Date(0), t.Now()});
  // Both the method and the amount are invalid, so getting day_closed shows that the day is tested
  // before the body.
  auto refused = Take(ama, {"Cash", -5, "", {}});
  EXPECT_THAT(refused, testkit::HasCode("day_closed"));
  EXPECT_EQ(MessageOf(refused), "5 Mar 2026's cash-up is closed. Ask the owner to reopen it.");
  // A replay posts nothing new, so the stored reply is still given after the day has closed.
  EXPECT_TRUE(Take(ama, Cash(100), nullptr, "before-close").value().replayed);
  EXPECT_THAT(Void(before->value.id, t.owner), testkit::HasCode("day_closed"));
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM payment WHERE sale_id IS NULL"), 1);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM payment WHERE voided_at IS NOT NULL"), 0);
  EXPECT_EQ(Balance(ama), 900);
}

TEST_F(Collections, AVoidReversesItsAllocationsAndOtherMoneyMovesOntoTheSales) {
  const std::string sale = t.CreditSale(ama, 600, 2);
  auto first = Take(ama, Cash(600));
  ASSERT_THAT(first, testkit::IsOk());
  // Money the shop holds for Ama beyond what she owed (a voided sale's, say).
  t.clock().Advance(std::chrono::seconds(1));
  const std::string spare = t.Collection(ama, 300);
  // The sale of 600 is fully paid, so the extra 300 is free money and the balance is 600 - 600 -
  // 300 = -300.
  ASSERT_EQ(Balance(ama), -300);

  auto voided = Void(first->value.id, t.manager, "  cheque bounced  ");
  ASSERT_THAT(voided, testkit::IsOk());
  EXPECT_TRUE(voided->voided);
  EXPECT_EQ(voided->void_reason, "cheque bounced");
  ASSERT_EQ(voided->allocations.size(), 1u);
  EXPECT_TRUE(voided->allocations[0].reversed);
  // Voiding takes the 600 back out: -300 + 600 = 300. In a void's reply this field holds the
  // balance after the void, not the one from when the money came in.
  EXPECT_EQ(voided->balance_after_pesewas, 300);
  EXPECT_EQ(Balance(ama), 300);
  EXPECT_FALSE(voided->reactivated);
  // The spare money now pays the sale the voided collection had paid.
  EXPECT_EQ(t.Allocated(spare, sale), 300);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM payment WHERE id = ? AND void_business_date = ? AND voided_by = ?",
                  {first->value.id, t.Date(0), t.manager.id}),
            1);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'collection.void' AND "
                  "json_extract(after_json, '$.balance_after_pesewas') = 300"),
            1);
  EXPECT_THAT(Void(first->value.id, t.owner), testkit::HasCode("already_voided"));
  EXPECT_EQ(MessageOf(Void(first->value.id, t.owner)), "This payment was already voided.");
}

TEST_F(Collections, WhoMayVoidAndWhen) {
  t.CreditSale(ama, 1000);
  auto got = Take(ama, Cash(100));
  ASSERT_TRUE(got);
  const std::string id = got->value.id;
  // The refusals run before any successful void, on one payment that must stay open for the
  // owner's void at the end.
  EXPECT_EQ(MessageOf(Void(id, t.cashier)), "You can't void payments.");
  EXPECT_THAT(Void(id, t.owner, " "), testkit::HasCode("reason_required"));
  EXPECT_THAT(Void(id, t.owner, std::string(201, 'x')), testkit::HasCode("reason_too_long"));
  EXPECT_EQ(MessageOf(Void("nobody", t.owner)), "That payment doesn't exist.");

  // A day later the payment is no longer today's, which shuts the manager out but not the owner.
  t.clock().Advance(std::chrono::hours(24));
  EXPECT_THAT(Void(id, t.manager), testkit::HasCode("void_window"));
  EXPECT_EQ(MessageOf(Void(id, t.manager)), "Managers can only void today's payments.");
  // Exactly 200 characters, the longest reason allowed; 201 was refused above.
  auto owner = Void(id, t.owner, std::string(200, 'y'));
  ASSERT_THAT(owner, testkit::IsOk());
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM payment WHERE id = ? AND void_business_date = ?", {id, t.Date(0)}),
            1);
}

// The payment of 500 brings the balance to zero, and the customer is then made inactive by SQL.
// Voiding the payment brings the 500 back, and an inactive customer with a balance has to become
// active again.
TEST_F(Collections, AVoidThatLeavesAnInactiveCustomerOwingReactivatesThem) {
  t.CreditSale(ama, 500);
  auto got = Take(ama, Cash(500));
  ASSERT_TRUE(got);
  t.Exec("UPDATE customer SET active = 0 WHERE id = ?", {ama});
  auto voided = Void(got->value.id, t.owner);
  ASSERT_THAT(voided, testkit::IsOk());
  EXPECT_TRUE(voided->reactivated);
  EXPECT_EQ(ToJSON(*voided)["reactivated"], true);
  EXPECT_EQ(t.Int("SELECT active FROM customer WHERE id = ?", {ama}), 1);
}

}  // namespace
}  // namespace tavro::customers
