/*
 * Checks how a sale partly or wholly on credit is held to the customer's limit, by ringing it up
 * through the service's Create. The fixture's opening sale leaves 20,000 pesewas owed, so the sums
 * and row counts in the tests start from there. OnCredit builds a request, Sell submits it, and
 * Approve gets the token that a sale over the limit carries in credit_approval.
 */
#include <gtest/gtest.h>

#include "httpx/json.hpp"
#include "sales/fixture_test.hpp"
#include "testkit/result.hpp"
#include "users/approval.hpp"

namespace tavro::sales {
namespace {

using nlohmann::json;
using testing::CodeOf;
using users::Role;

// Ama may owe up to 1,000.00 and already owes 200.00 from an earlier sale.
class Credit : public ::testing::Test {
 protected:
  Credit() {
    const std::string p = till_.Product("Cement");
    bag_variant_ = till_.Variant(p, "", 1'000'000, 5000);
    bag_ = till_.Unit(bag_variant_, "bag", 1000, 10'000, true);
    ama_ = till_.Customer("Ama Mensah", 100'000);
    // Two bags wholly on credit make the balance 20,000. It is EXPECT because a constructor can't
    // use gtest's fatal ASSERT macros.
    EXPECT_TRUE(Sell(OnCredit(2, 20'000), Role::Owner));
  }

  // `bags` bags of 100.00, `credit` of it on the customer's account and
  // the rest in cash.
  NewSale OnCredit(std::int64_t bags, std::int64_t credit, std::string customer = "") const {
    NewSale s;
    s.lines = {NewLine{bag_variant_, bag_, bags * 1000, 0}};
    // A payment of zero is left out, since each must be more than zero. OnCredit(10, 90'000) gives
    // 10,000 cash and 90,000 credit; OnCredit(1, 0) is cash alone.
    if (bags * 10'000 > credit) s.payments.push_back(NewPayment{"cash", bags * 10'000 - credit, ""});
    if (credit > 0) s.payments.push_back(NewPayment{"credit", credit, ""});
    s.expected_total_pesewas = bags * 10'000;
    s.customer_id = customer.empty() ? ama_ : customer;
    return s;
  }
  Result<Created> Sell(const NewSale& s, Role role = Role::Cashier) {
    // The counter moves on before each use, so even the same NewSale sold again goes in under its
    // own key.
    const std::string key = "credit-key-" + std::to_string(++keys_);
    return till_.svc.Create(key, key, till_.As(role), s);
  }
  Result<users::Approval> Approve(const std::string& scope) {
    return till_.shop.staff.Approve(till_.As(Role::Cashier).id, till_.As(Role::Manager).id, "2468",
                                    users::kPurposeCreditOverLimit, scope);
  }

  testing::Till till_;
  std::string bag_variant_, bag_, ama_;
  int keys_ = 0;
};

TEST_F(Credit, UpToTheLimitPassesAndOnePesewaMoreIsRefusedWithTheDetails) {
  // 200.00 owed and 800.00 more is exactly the limit.
  auto at_limit = Sell(OnCredit(8, 80'000));
  ASSERT_THAT(at_limit, testkit::IsOk());
  EXPECT_EQ(at_limit->sale.customer_id, ama_);
  EXPECT_EQ(at_limit->sale.customer_name, "Ama Mensah");
  auto got = till_.svc.Get(at_limit->sale.id);
  ASSERT_THAT(got, testkit::IsOk());
  EXPECT_EQ(at_limit->json, httpx::EncodeJSON(ToJSON(*got)));  // the answer is the sale as it reads back
  EXPECT_EQ(till_.customers.applied.size(), 2u);               // after every sale with a customer

  auto over = Sell(OnCredit(1, 1));
  ASSERT_THAT(over, testkit::HasCode("credit_limit_exceeded"));
  const apperr::Error& e = *over.error().App();
  EXPECT_EQ(e.kind, apperr::Kind::Conflict);
  EXPECT_EQ(e.message, "Ama Mensah would owe GH₵ 1,000.01, over the GH₵ 1,000.00 limit.");
  // The balance is the one before the refused sale, and needed_pesewas is the 1 on credit, not the
  // bag's 10,000 or the 100,001 in the message.
  EXPECT_EQ(*e.details,
            (json{{"balance_pesewas", 100'000}, {"limit_pesewas", 100'000}, {"needed_pesewas", 1}}));
  // The opening sale and the one at the limit; the refused sale left no row.
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM sale"), 2);
}

TEST_F(Credit, AnApprovalAskedForFromTheDetailsLetsTheSaleThrough) {
  NewSale s = OnCredit(10, 90'000);  // 200.00 + 900.00 would be 1,100.00
  auto refused = Sell(s);
  ASSERT_THAT(refused, testkit::HasCode("credit_limit_exceeded"));
  const json& details = *refused.error().App()->details;

  // The screen asks for the approval with what the refusal told it.
  const std::string scope = ama_ + ":" + std::to_string(details["needed_pesewas"].get<std::int64_t>());
  // Scoped to 20,000 + 90,000 = 110,000, the balance after the sale, instead of the 90,000 on
  // credit. The approval itself is granted; the mismatch shows only when the sale uses it.
  auto wrong = Approve(ama_ + ":" +
                       std::to_string(details["balance_pesewas"].get<std::int64_t>() +
                                      details["needed_pesewas"].get<std::int64_t>()));
  ASSERT_THAT(wrong, testkit::IsOk());
  s.credit_approval = wrong->token;
  EXPECT_THAT(Sell(s), testkit::HasCode("approval_invalid"));

  auto approval = Approve(scope);
  ASSERT_THAT(approval, testkit::IsOk());
  s.credit_approval = approval->token;
  auto sold = Sell(s);
  ASSERT_THAT(sold, testkit::IsOk());
  // The balance after is 20,000 + 90,000, and the approver is the manager, not the cashier who
  // sold.
  EXPECT_EQ(
      till_.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'sale.credit_override' AND entity_id = ? "
                "AND json_extract(after_json, '$.approver_id') = ? AND json_extract(after_json, '$.limit') = "
                "100000 AND json_extract(after_json, '$.balance_after') = 110000 AND "
                "json_extract(after_json, '$.customer_id') = ?",
                {sold->sale.id, till_.As(Role::Manager).id, ama_}),
      1);
  // One use only.
  EXPECT_THAT(Sell(s), testkit::HasCode("approval_invalid"));
  // Another customer's approval does not carry over.
  const std::string kojo = till_.Customer("Kojo", 0);
  auto theirs = Approve(kojo + ":100");
  NewSale other = OnCredit(1, 100, kojo);
  other.credit_approval = theirs->token;
  // Only the customer now differs from the approved scope, as the credit is still 100. Ama already
  // owes 110,000, so this sale can't pass without an approval.
  other.customer_id = ama_;
  EXPECT_THAT(Sell(other), testkit::HasCode("approval_invalid"));
}

TEST_F(Credit, TheCustomerIsCheckedForEverySaleThatNamesOne) {
  const std::string gone = till_.Customer("Esi", std::nullopt, false);
  EXPECT_THAT(Sell(OnCredit(1, 0, gone)), testkit::HasCode("customer_inactive"));  // no credit asked for
  EXPECT_THAT(Sell(OnCredit(1, 0, "nobody")), testkit::HasCode("customer_not_found"));
  // No limit: any credit.
  const std::string open = till_.Customer("Yaw", std::nullopt);
  EXPECT_TRUE(Sell(OnCredit(50, 500'000, open)));
  // Credit needs a customer at all.
  NewSale anon = OnCredit(1, 100);
  // Cleared afterwards because OnCredit turns an empty customer into Ama.
  anon.customer_id.clear();
  EXPECT_THAT(Sell(anon), testkit::HasCode("credit_needs_customer"));
}

}  // namespace
}  // namespace tavro::sales
