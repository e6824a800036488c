/*
 * Calls the pay-back service directly on a test database, without HTTP, and checks both its
 * answers and the rows it leaves behind. Customers get their credit from collections taken with no
 * sale to cover, so all of that money is free to hand back and their balance is negative. The
 * tests go through the split over collections, the refusals, repeated keys, and the effect on
 * voiding a collection later.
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

class PayBacks : public ::testing::Test {
 protected:
  // Without a key each call makes a fresh one (payback-1, payback-2 and so on), so calls are
  // independent unless a test passes the same key twice. Without a user the manager pays.
  Result<Posted<PayBackResult>> Pay(const std::string& customer, NewPayBack in,
                                    const users::User* who = nullptr, std::string key = "") {
    if (key.empty()) key = "payback-" + std::to_string(++keys_);
    // The amount is part of the hash, so the same key with another amount counts as a different
    // request. The method is not.
    const std::string hash = idem::Hash(kPayBackScope, {customer, key + std::to_string(in.amount_pesewas)});
    return t.svc().PayBack(who ? *who : t.manager, customer, in, key, hash);
  }
  static NewPayBack Cash(std::int64_t amount) { return NewPayBack{"cash", amount, "", ""}; }

  CustomersDB t;
  const std::string ama = t.Customer("Ama");
  int keys_ = 0;
};

TEST_F(PayBacks, UpToTheCreditTakenFromTheOldestCollectionsFirst) {
  const std::string older = t.Collection(ama, 2000);
  // Sets the two collections a second apart, so which one is older is beyond doubt.
  t.clock().Advance(std::chrono::seconds(1));
  const std::string newer = t.Collection(ama, 3000);
  ASSERT_EQ(t.Balance(ama).value(), -5000);

  // One pesewa over the credit of 5000 is already too much.
  auto over = Pay(ama, Cash(5001));
  EXPECT_THAT(over, testkit::HasCode("exceeds_credit"));
  EXPECT_EQ(MessageOf(over), "Ama is only GH₵ 50.00 in credit.");

  // Takes all 2000 of the older collection and 1000 of the newer, leaving 2000 of the credit. The
  // blank reference and note are trimmed to nothing, so the reference is stored as NULL and the
  // note as an empty string.
  auto paid = Pay(ama, NewPayBack{"momo", 3000, "  ", "  "});
  ASSERT_THAT(paid, testkit::IsOk());
  EXPECT_FALSE(paid->replayed);
  EXPECT_EQ(paid->value.balance_after_pesewas, -2000);
  EXPECT_EQ(paid->value.business_date, "2026-03-05");
  EXPECT_EQ(ToJSON(paid->value).dump(), nlohmann::ordered_json({{"id", paid->value.id},
                                                                {"customer_id", ama},
                                                                {"method", "momo"},
                                                                {"amount_pesewas", 3000},
                                                                {"balance_after_pesewas", -2000},
                                                                {"business_date", "2026-03-05"}})
                                            .dump());
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM customer_refund WHERE id = ? AND note = '' AND momo_ref IS NULL",
                  {paid->value.id}),
            1);
  // The audit entry keys the amounts by collection id. The id is put in quotes inside the JSON
  // path so that it is read as one key whatever characters it has.
  EXPECT_EQ(t.Int("SELECT json_extract(after_json, '$.taken_from.\"' || ? || '\"') FROM audit_log "
                  "WHERE action = 'customer.payback' AND entity = 'customer_refund'",
                  {older}),
            2000);
  EXPECT_EQ(t.Int("SELECT json_extract(after_json, '$.taken_from.\"' || ? || '\"') FROM audit_log "
                  "WHERE action = 'customer.payback'",
                  {newer}),
            1000);

  // The rest, to the pesewa.
  auto rest = Pay(ama, Cash(2000));
  ASSERT_THAT(rest, testkit::IsOk());
  EXPECT_EQ(rest->value.balance_after_pesewas, 0);
  // At a balance of exactly 0 there is nothing left to give, so even one pesewa is refused.
  EXPECT_EQ(MessageOf(Pay(ama, Cash(1))), "Ama is only GH₵ 0.00 in credit.");
}

// Each case has one thing wrong. The closed day comes last because it is checked before the input
// and would hide the other refusals.
TEST_F(PayBacks, RefusalsInTheirOrder) {
  t.Collection(ama, 500);
  const std::string owes = t.Customer("Kofi");
  t.CreditSale(owes, 100);
  struct Case {
    const char* name;
    std::string customer;
    NewPayBack in;
    const char* code;
    // Left null where the code alone is checked.
    const char* message = nullptr;
  } cases[] = {
      {"method", ama, {"credit", 100, "", ""}, "invalid_method"},
      {"zero", ama, Cash(0), "invalid_amount", "The amount must be between 1 pesewa and 1000000000 pesewas."},
      {"too much", ama, Cash(1'000'000'001), "invalid_amount"},
      {"ref on bank", ama, {"bank", 100, "MP-1", ""}, "invalid_momo_ref"},
      {"long note",
       ama,
       {"cash", 100, "", std::string(201, 'n')},
       "note_too_long",
       "The note can be at most 200 characters."},
      {"nobody", "nobody", Cash(100), "customer_not_found"},
      {"owes", owes, Cash(100), "exceeds_credit", "Kofi is only GH₵ 0.00 in credit."},
  };
  for (const Case& c : cases) {
    auto got = Pay(c.customer, c.in);
    EXPECT_EQ(CodeOf(got), c.code) << c.name;
    if (c.message) {
      EXPECT_EQ(MessageOf(got), c.message) << c.name;
    }
  }
  auto cashier = Pay(ama, Cash(100), &t.cashier);
  EXPECT_EQ(MessageOf(cashier), "Only a manager or the owner can pay money back.");
  // A malformed key is answered with the same code as a missing one.
  EXPECT_THAT(Pay(ama, Cash(100), &t.manager, "bad key!"), testkit::HasCode("idempotency_key_required"));

  t.Exec("INSERT INTO cash_up (id, business_date, status, created_at) VALUES ('c1', ?, 'closed', ?)",
         {t.Date(0), t.Now()});
  EXPECT_THAT(Pay(ama, Cash(100)), testkit::HasCode("day_closed"));
  // No refusal left a row behind, not even its key, so a corrected request may use the same key
  // again.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM customer_refund"), 0);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM refund_allocation"), 0);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM idempotency_key"), 0);
  EXPECT_EQ(t.Audits("customer.payback"), 0);
}

// The customer is made inactive directly in the table, after the collection has put them 500 in
// credit.
TEST_F(PayBacks, ARepeatAnswersTheFirstAndAnInactiveCustomerIsPaidToo) {
  t.Collection(ama, 500);
  t.Exec("UPDATE customer SET active = 0 WHERE id = ?", {ama});
  auto first = Pay(ama, Cash(200), &t.owner, "same-key-1");
  ASSERT_THAT(first, testkit::IsOk());
  auto again = Pay(ama, Cash(200), &t.owner, "same-key-1");
  ASSERT_THAT(again, testkit::IsOk());
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(ToJSON(again->value).dump(), ToJSON(first->value).dump());
  // After the first 200 there are still 300 in credit, so 201 would be covered; it is the reused
  // key that is refused.
  EXPECT_THAT(Pay(ama, Cash(201), &t.owner, "same-key-1"), testkit::HasCode("idempotency_mismatch"));
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM customer_refund"), 1);
}

// Drawing 100 of the 500 is enough to block the void. The owner asks for it, so the role isn't the
// reason.
TEST_F(PayBacks, ACollectionDrawnOnCanNoLongerBeVoided) {
  const std::string drawn = t.Collection(ama, 500);
  ASSERT_TRUE(Pay(ama, Cash(100)));
  auto refused = t.svc().VoidCollection(drawn, t.owner, "bounced");
  EXPECT_THAT(refused, testkit::HasCode("collection_paid_back"));
  EXPECT_EQ(MessageOf(refused), "Some of this payment was paid back to the customer, so it can't be voided.");
  // The query gives 1 while the collection has no void time, so the refused void changed nothing.
  EXPECT_EQ(t.Int("SELECT voided_at IS NULL FROM payment WHERE id = ?", {drawn}), 1);
}

}  // namespace
}  // namespace tavro::customers
