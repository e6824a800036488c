/*
 * Drives payments, voids and statements directly on the service, without HTTP, and checks error
 * codes, balances, audit rows and statement entries. Each test gets a fresh fixture with one item
 * and one supplier to whom nothing is owed, so a test first receives a purchase to create a debt.
 * The clock starts on 5 March 2026 and the tests advance it themselves; the fixed dates below
 * depend on that.
 */
#include <gtest/gtest.h>

#include "purchases/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::purchases {
namespace {

using nlohmann::ordered_json;
using testing::CodeOf;
using testing::MessageOf;
using testing::PurchasesDB;

class Payments : public ::testing::Test {
 protected:
  PurchasesDB t;
  testing::Item item = t.AddItem("Rice");
  std::string supplier = t.Supplier("A1 Traders");
  // One unit (1000 thousandths) at the given cost, so the debt grows by exactly that amount. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void Owe(std::int64_t amount) { ASSERT_TRUE(t.Receive(t.OneLine(supplier, item, 1000, amount))); }
  // Pays under a new key each time, so no call is a replay and the constant fingerprint doesn't
  // matter. The stored text is parsed back to let tests read single fields.
  Result<ordered_json> PayWith(NewSupplierPayment p, const users::User* by = nullptr) {
    auto got = t.svc().PaySupplier(supplier, "key-" + id::New(), "hash", by ? *by : t.owner, p);
    if (!got) return Fail(got.error());
    return ordered_json::parse(got->body);
  }
};

TEST_F(Payments, ThePaymentRules) {
  // Nothing has been received yet, so the balance is 0 and even a valid payment is refused.
  EXPECT_THAT(t.Pay(supplier, 100), testkit::HasCode("nothing_owed"));
  Owe(10000);
  struct Case {
    NewSupplierPayment p;
    std::string code;
  };
  // Each case breaks one rule, and a refusal leaves the 10000 owed as it was, so the cases don't
  // affect each other. Methods are matched exactly, which makes "Cash" invalid. The last amount is
  // one pesewa too many.
  for (const Case& c :
       {Case{{"Cash", 100, "", ""}, "invalid_method"}, Case{{"", 100, "", ""}, "invalid_method"},
        Case{{"cash", 0, "", ""}, "invalid_amount"}, Case{{"bank", -5, "", ""}, "invalid_amount"},
        Case{{"bank", 100, "123", ""}, "invalid_momo_ref"},
        Case{{"momo", 100, std::string(41, '1'), ""}, "invalid_momo_ref"},
        Case{{"cash", 100, "", std::string(201, 'n')}, "note_too_long"},
        Case{{"cash", 10001, "", ""}, "exceeds_balance"}})
    EXPECT_EQ(CodeOf(PayWith(c.p)), c.code) << c.p.method << " " << c.p.amount_pesewas;
  // The message shows the balance in cedis: 10000 pesewas are GH₵ 100.00.
  EXPECT_EQ(MessageOf(PayWith({"cash", 10001, "", ""})), "That's more than you owe A1 Traders (GH₵ 100.00).");
  EXPECT_THAT(PayWith({"cash", 100, "", ""}, &t.cashier), testkit::HasCode("forbidden"));
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM supplier_payment"), 0);

  // A bank payment may not have a reference, but this one is only blanks and is trimmed away.
  // 10000 - 4000 leaves 6000.
  auto spaces = PayWith({"bank", 4000, "   ", " rent "});
  ASSERT_THAT(spaces, testkit::IsOk());
  EXPECT_EQ((*spaces)["momo_ref"], "");
  EXPECT_EQ((*spaces)["note"], "rent");
  EXPECT_EQ((*spaces)["balance_after_pesewas"], 6000);
  EXPECT_EQ((*spaces)["purchase_id"], nullptr);
  EXPECT_EQ((*spaces)["business_date"], t.Today());
  EXPECT_EQ((*spaces)["created_by_name"], "Owner");
  // Pays exactly what is left, which is allowed, and shows that a manager may pay too.
  auto rest = PayWith({"momo", 6000, "M-1", ""}, &t.manager);
  ASSERT_TRUE(rest);
  EXPECT_EQ((*rest)["balance_after_pesewas"], 0);
  // One entry for each of the two payments that went through, none for the refusals.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'supplier_payment.create'"), 2);

  t.Exec("UPDATE supplier SET active = 0 WHERE id = ?", {supplier});
  // The balance is 0 by now, so this code also shows that an inactive supplier is reported before
  // nothing_owed.
  EXPECT_THAT(PayWith({"cash", 1, "", ""}), testkit::HasCode("supplier_inactive"));
  EXPECT_THAT(t.svc().PaySupplier("nobody", "key-12345678", "h", t.owner, {"cash", 1, "", ""}),
              testkit::HasCode("supplier_not_found"));
}

TEST_F(Payments, AClosedDayRefusesEveryPaymentButStillReplays) {
  Owe(10000);
  const NewSupplierPayment p{"cash", 1000, "", ""};
  auto first = t.svc().PaySupplier(supplier, "key-00000001", "hash-a", t.owner, p);
  ASSERT_TRUE(first);
  t.CloseDay(t.Today());
  EXPECT_THAT(PayWith({"cash", 1000, "", ""}), testkit::HasCode("day_closed"));
  // Both the method and the amount are wrong, yet the closed day is what gets reported.
  EXPECT_THAT(PayWith({"Cheque", 0, "", ""}), testkit::HasCode("day_closed"));
  EXPECT_EQ(MessageOf(PayWith({"cash", 1000, "", ""})),
            "5 Mar 2026's cash-up is closed. Ask the owner to reopen it.");
  // Same key, fingerprint and user as the first call, so the stored reply comes back although the
  // day is closed.
  auto again = t.svc().PaySupplier(supplier, "key-00000001", "hash-a", t.owner, p);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(again->body, first->body);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM supplier_payment"), 1);
}

TEST_F(Payments, VoidsBookTheMoneyBackOnTheDayOfTheVoid) {
  Owe(10000);
  auto paid = t.Pay(supplier, 3000);
  ASSERT_TRUE(paid);
  const std::string pid = (*paid)["id"];
  // A reason of blanks counts as no reason.
  EXPECT_THAT(t.svc().VoidSupplierPayment(pid, "  ", t.owner), testkit::HasCode("reason_required"));
  EXPECT_THAT(t.svc().VoidSupplierPayment(pid, std::string(201, 'r'), t.owner),
              testkit::HasCode("reason_too_long"));
  EXPECT_THAT(t.svc().VoidSupplierPayment(pid, "x", t.cashier), testkit::HasCode("forbidden"));
  EXPECT_THAT(t.svc().VoidSupplierPayment("nothing", "x", t.owner),
              testkit::HasCode("supplier_payment_not_found"));

  // The next day: the manager may not, the owner may.
  t.clock().Advance(std::chrono::days(1));
  EXPECT_THAT(t.svc().VoidSupplierPayment(pid, "wrong supplier", t.manager), testkit::HasCode("void_window"));
  // 202 characters as sent, 200 after trimming: the limit applies to the trimmed text, and that is
  // what is stored.
  auto voided = t.svc().VoidSupplierPayment(pid, " " + std::string(200, 'r') + " ", t.owner);
  ASSERT_THAT(voided, testkit::IsOk());
  EXPECT_TRUE(voided->voided);
  // The supplier was active all the time, so there was nothing to switch back on.
  EXPECT_FALSE(voided->reactivated);
  EXPECT_EQ(voided->void_reason, std::string(200, 'r'));
  EXPECT_EQ(voided->balance_after_pesewas, 10000);
  EXPECT_FALSE(ToJSON(*voided).contains("reactivated"));
  // The payment keeps its own date, 5 March; the money comes back on the day of the void, 6 March.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM supplier_payment WHERE id = ? AND business_date = '2026-03-05' AND "
                  "void_business_date = '2026-03-06'",
                  {pid}),
            1);
  EXPECT_THAT(t.svc().VoidSupplierPayment(pid, "again", t.owner), testkit::HasCode("already_voided"));

  // Voids are money postings of today: a closed today refuses them.
  auto later = t.Pay(supplier, 1000);
  ASSERT_TRUE(later);
  // Payment and closing both fall on 6 March, so the closed day alone causes the refusal, not the
  // void window.
  t.CloseDay(t.Today());
  EXPECT_THAT(t.svc().VoidSupplierPayment((*later)["id"].get<std::string>(), "x", t.owner),
              testkit::HasCode("day_closed"));
}

TEST_F(Payments, AVoidSwitchesAPaidOffSupplierBackOn) {
  Owe(5000);
  auto paid = t.Pay(supplier, 5000);
  ASSERT_TRUE(paid);
  // Possible because the payment brought the balance down to 0.
  ASSERT_TRUE(t.svc().DeactivateSupplier(supplier, t.owner));
  auto voided = t.svc().VoidSupplierPayment((*paid)["id"].get<std::string>(), "bounced", t.manager);
  ASSERT_THAT(voided, testkit::IsOk());
  EXPECT_TRUE(voided->reactivated);
  EXPECT_EQ(ToJSON(*voided)["reactivated"], true);
  EXPECT_TRUE(t.svc().GetSupplier(supplier)->active);
  // The audit entry holds the balance that caused the switch, the 5000 of the voided payment.
  EXPECT_EQ(
      t.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'supplier.reactivated' AND entity_id = ? AND "
            "json_extract(after_json, '$.balance_pesewas') = 5000",
            {supplier}),
      1);
}

// The issue's whole story: 15,000 received with 5,000 paid, then that
// payment voided.
TEST_F(Payments, AStatementOfAPurchasePaidAndVoided) {
  // A supplier without any dealings has a statement with an empty array, while an unknown supplier
  // is an error.
  const std::string quiet = t.Supplier("Quiet Ltd");
  auto empty = t.svc().SupplierStatement(quiet);
  ASSERT_TRUE(empty);
  EXPECT_EQ(ToJSON(*empty)["entries"], ordered_json::array());
  EXPECT_THAT(t.svc().SupplierStatement("nobody"), testkit::HasCode("supplier_not_found"));

  NewPurchase p = t.OneLine(supplier, item, 1000, 15000);
  p.invoice_no = "INV-9";
  // Earlier than today on purpose: the purchase is listed under this date, but the payment made
  // with it under 5 March, the day it was booked.
  p.purchase_date = "2026-03-01";
  p.paid = NewSupplierPayment{"momo", 5000, "777", ""};
  auto got = t.Receive(p);
  ASSERT_THAT(got, testkit::IsOk());
  EXPECT_EQ((*got)["balance_after_pesewas"], 10000);
  const std::string purchase_id = (*got)["id"], payment_id = (*got)["payment"]["id"];
  t.clock().Advance(std::chrono::minutes(5));
  ASSERT_TRUE(t.svc().VoidSupplierPayment(payment_id, "paid from the wrong phone", t.owner));

  auto st = t.svc().SupplierStatement(supplier);
  ASSERT_TRUE(st);
  ordered_json entries = ToJSON(*st)["entries"];
  // The void adds no third entry; it changes the kind and note of the payment's own entry.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0],
            ordered_json::parse(R"({"id":")" + purchase_id + R"(","date":"2026-03-01","kind":"purchase",
      "ref":"INV-9","debit_pesewas":15000,"credit_pesewas":0,"running_pesewas":15000,"voided":false,"note":""})"));
  // The credit still shows the 5000, but a voided payment doesn't count, so the running balance
  // stays at 15000. The note is the reason for the void.
  EXPECT_EQ(entries[1], ordered_json::parse(R"({"id":")" + payment_id + R"(","date":"2026-03-05",
      "kind":"payment_voided","ref":"","debit_pesewas":0,"credit_pesewas":5000,"running_pesewas":15000,
      "voided":true,"note":"paid from the wrong phone"})"));
  EXPECT_EQ(st->supplier.balance_pesewas, 15000);
  EXPECT_EQ(t.svc().GetSupplier(supplier)->balance_pesewas, 15000);

  auto list = t.svc().ListPurchases("", "", "");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // The voided payment no longer counts as paid with the purchase, though reading the purchase
  // still returns it.
  EXPECT_EQ(list->front().paid_now_pesewas, 0);
  auto read = t.svc().GetPurchase(purchase_id);
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->payment);
  EXPECT_TRUE(read->payment->voided);
  EXPECT_EQ(read->payment->void_reason, "paid from the wrong phone");
  // Reading the purchase gives the balance of now, 15000, not the 10000 of the first reply.
  EXPECT_EQ(read->balance_after_pesewas, 15000);

  // A later payment lowers the running balance and names its method.
  t.clock().Advance(std::chrono::minutes(5));
  ASSERT_TRUE(t.Pay(supplier, 2000, "bank"));
  entries = ToJSON(*t.svc().SupplierStatement(supplier))["entries"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2]["kind"], "payment");
  EXPECT_EQ(entries[2]["note"], "Bank");
  // 15000 - 2000; the voided 5000 is still left out.
  EXPECT_EQ(entries[2]["running_pesewas"], 13000);
  EXPECT_THAT(t.svc().GetPurchase("nothing"), testkit::HasCode("purchase_not_found"));
}

}  // namespace
}  // namespace tavro::purchases
