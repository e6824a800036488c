/*
 * Tests granting and using approvals as one flow: Approve issues a token, and the Consume helper
 * spends it in a transaction of its own. The fixture supplies an owner, a manager and a cashier
 * with different PINs; the cashier is the one asking. Time comes from the fake clock, which stands
 * still unless a test advances it, so expiry can be checked to the second. Refusals are told apart
 * by error code.
 */
#include "users/approval.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/tx.hpp"
#include "testkit/result.hpp"
#include "users/fixture_test.hpp"

namespace tavro::users {
namespace {

using namespace std::chrono_literals;
using testing::CodeOf;
using testing::Staff;

// GoogleTest builds a new fixture object for each test, so tokens, sessions and wrong-PIN counts
// start afresh.
class ApprovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = s.Add("Ama", "owner", "1111");
    manager = s.Add("Efua", "manager", "2222");
    cashier = s.Add("Kojo", "cashier", "3333");
  }
  // A success commits and uses up the token; a refusal leaves it as it was. Requester and purpose
  // are parameters so that a test can present a token under the wrong ones.
  Result<std::string> Consume(std::string_view token, std::string_view scope, std::string_view requester,
                              std::string_view purpose = kPurposeCreditOverLimit) {
    return db::WithTx(s.pool(), [&](db::Conn& tx) {
      return ConsumeApprovalTx(tx, token, purpose, scope, requester, s.clock.Now());
    });
  }
  Staff s;
  User owner, manager, cashier;
};

TEST_F(ApprovalTest, RefusesInOrder) {
  struct Case {
    std::string approver, pin, purpose, scope, want;
  };
  const std::string s64(64, 's');
  // Most rows have later faults too, so the code shows which check runs first. The first has a bad
  // purpose, an empty scope and an unknown approver, and answers invalid_purpose. The third has 65
  // characters, one over the limit. An unknown approver gets wrong_pin, while the cashier is
  // refused for their role even with their own correct PIN.
  const Case cases[] = {
      {"nobody", "x", "CREDIT_OVER_LIMIT", "", "invalid_purpose"},
      {"nobody", "x", "credit_over_limit", "", "invalid_scope"},
      {"nobody", "x", "credit_over_limit", s64 + "s", "invalid_scope"},
      {"nobody", "1111", "credit_over_limit", "c:1", "wrong_pin"},
      {cashier.id, "3333", "credit_over_limit", "c:1", "approver_not_allowed"},
      {manager.id, "9999", "credit_over_limit", "c:1", "wrong_pin"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CodeOf(s.svc.Approve(cashier.id, c.approver, c.pin, c.purpose, c.scope)), c.want) << c.want;
  // None of the refusals may leave an approval or an audit entry.
  EXPECT_EQ(s.Count("SELECT count(*) FROM approval"), 0);
  EXPECT_EQ(s.Count("SELECT count(*) FROM audit_log WHERE action = 'auth.approval'"), 0);

  // Code points, not bytes.
  std::string wide;
  // Builds 64 characters in 128 bytes, which must pass; one more "é" makes 65 and is refused.
  for (int i = 0; i < 64; ++i) wide += "é";
  EXPECT_THAT(s.svc.Approve(cashier.id, manager.id, "2222", "credit_over_limit", wide), testkit::IsOk());
  EXPECT_THAT(s.svc.Approve(cashier.id, manager.id, "2222", "credit_over_limit", wide + "é"),
              testkit::HasCode("invalid_scope"));
}

TEST_F(ApprovalTest, GrantsAOneUseTokenBoundToRequesterAndScope) {
  auto a = s.svc.Approve(cashier.id, manager.id, "2222", "credit_over_limit", "cust-1:250000");
  ASSERT_THAT(a, testkit::IsOk());
  EXPECT_EQ(a->token.size(), 43u);
  EXPECT_EQ(a->approver_name, "Efua");
  EXPECT_EQ(a->expires_at, std::chrono::floor<std::chrono::microseconds>(testing::kStart + 120s));
  // Looking up the plain token must find nothing, since the column holds its hash.
  EXPECT_EQ(s.Count("SELECT count(*) FROM approval WHERE token_hash = ?", {a->token}), 0)
      << "only the hash is kept";
  // The query asks for the manager as both acting user and entity; the cashier shows up only as
  // requested_by.
  auto audit = s.Text(
      "SELECT after_json FROM audit_log WHERE action = 'auth.approval' AND user_id = ? AND entity_id = ? "
      "AND entity = 'user'",
      {manager.id, manager.id});
  EXPECT_EQ(audit, R"({"purpose":"credit_over_limit","scope":"cust-1:250000","requested_by":")" + cashier.id +
                       "\"}");

  // Each of these five attempts gets one thing wrong: a scope off by one, another requester, no
  // requester, no token, another purpose. They come before the valid use so that its success also
  // proves a failed attempt doesn't spend the token.
  EXPECT_THAT(Consume(a->token, "cust-1:250001", cashier.id), testkit::HasCode("approval_invalid"));
  EXPECT_THAT(Consume(a->token, "cust-1:250000", owner.id), testkit::HasCode("approval_invalid"));
  EXPECT_THAT(Consume(a->token, "cust-1:250000", ""), testkit::HasCode("approval_invalid"));
  EXPECT_THAT(Consume("", "cust-1:250000", cashier.id), testkit::HasCode("approval_invalid"));
  EXPECT_THAT(Consume(a->token, "cust-1:250000", cashier.id, "other"), testkit::HasCode("approval_invalid"));

  auto used = Consume(a->token, "cust-1:250000", cashier.id);
  ASSERT_THAT(used, testkit::IsOk());
  EXPECT_EQ(*used, manager.id);
  EXPECT_THAT(Consume(a->token, "cust-1:250000", cashier.id), testkit::HasCode("approval_invalid"));
  // A refusal for a used token is reported as 403, not as 401, which would mean signing in again.
  EXPECT_EQ(apperr::StatusOf(Consume(a->token, "cust-1:250000", cashier.id).error().App()->kind), 403);
}

TEST_F(ApprovalTest, ExpiresAfterTwoMinutes) {
  auto a = s.svc.Approve(cashier.id, owner.id, "1111", "credit_over_limit", "x");
  // Two equal approvals, because the first is spent just before the limit and a second is needed
  // to test after it.
  auto b = s.svc.Approve(cashier.id, owner.id, "1111", "credit_over_limit", "x");
  ASSERT_TRUE(a && b);
  s.clock.Advance(119s);
  EXPECT_THAT(Consume(a->token, "x", cashier.id), testkit::IsOk());
  // 119 and 2 seconds make 121, one past the lifetime of 120.
  s.clock.Advance(2s);
  EXPECT_THAT(Consume(b->token, "x", cashier.id), testkit::HasCode("approval_invalid"));
}

TEST_F(ApprovalTest, ARolledBackActionLeavesTheApprovalUsable) {
  auto a = s.svc.Approve(cashier.id, owner.id, "1111", "credit_over_limit", "x");
  ASSERT_TRUE(a);
  auto failed = db::WithTx(s.pool(), [&](db::Conn& tx) -> Result<void> {
    TRY(ConsumeApprovalTx(tx, a->token, kPurposeCreditOverLimit, "x", cashier.id, s.clock.Now()));
    // Failing makes WithTx roll back, which also undoes the used_at mark set by the consumption
    // above.
    return Fail("the sale failed after consuming");
  });
  ASSERT_FALSE(failed);
  EXPECT_THAT(Consume(a->token, "x", cashier.id), testkit::IsOk());
}

TEST_F(ApprovalTest, AnApproverDeactivatedSinceCannotBeUsed) {
  auto a = s.svc.Approve(cashier.id, manager.id, "2222", "credit_over_limit", "x");
  ASSERT_TRUE(a);
  // The token is still unused and unexpired, so the refusal below can come only from the
  // approver's state at the time of use.
  ASSERT_TRUE(s.svc.Deactivate(owner.id, manager.id));
  EXPECT_THAT(Consume(a->token, "x", cashier.id), testkit::HasCode("approval_invalid"));
  // The inactive manager's row is still found, so the answer is approver_not_allowed and not the
  // wrong_pin of an unknown id.
  EXPECT_THAT(s.svc.Approve(cashier.id, manager.id, "2222", "credit_over_limit", "x"),
              testkit::HasCode("approver_not_allowed"));
}

// Wrong approver PINs from one address lock the approver's sign-in and
// approvals from that address; another address still has both.
TEST_F(ApprovalTest, WrongApproverPINsLockSignInTooFromTheirAddress) {
  const std::string tablet = "192.168.1.31", till = "192.168.1.20";
  for (int i = 0; i < 5; ++i)
    ASSERT_THAT(s.svc.Approve(cashier.id, manager.id, "0000", "credit_over_limit", "x", tablet),
                testkit::HasCode("wrong_pin"));
  // Approve and Login share one count of wrong PINs: five failed approvals block a sign-in with
  // the right PIN.
  EXPECT_THAT(s.svc.Login(manager.id, "2222", "", tablet), testkit::HasCode("locked_out"));
  EXPECT_THAT(s.svc.Approve(cashier.id, manager.id, "2222", "credit_over_limit", "x", tablet),
              testkit::HasCode("locked_out"));
  // Another account signs in from the same tablet, so the lock belongs to account and address
  // together, not to the address alone.
  EXPECT_THAT(s.svc.Login(cashier.id, "3333", "", tablet), testkit::IsOk());
  EXPECT_THAT(s.svc.Approve(cashier.id, manager.id, "2222", "credit_over_limit", "x", till), testkit::IsOk());
  EXPECT_THAT(s.svc.Login(manager.id, "2222", "", till), testkit::IsOk());
}

}  // namespace
}  // namespace tavro::users
