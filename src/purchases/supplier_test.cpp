/*
 * Checks the supplier operations against a test database with a fake clock: input rules, name
 * clashes, roles, deactivation, the days-since-payment count and the list. Each test builds its
 * own PurchasesDB, so counts over whole tables see only what that test did. Balances come from
 * receiving goods and paying through the service, so the tests also pin how purchases, payments
 * and voids move a supplier's state. Amounts are in pesewas and quantities in thousandths: a line
 * of 1000 at 5000 adds a debt of 5000.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>

#include "base/instant.hpp"
#include "base/testenv.hpp"
#include "cashup/zone_test.hpp"
#include "purchases/fixture_test.hpp"
#include "testkit/result.hpp"
#include "text/text.hpp"

namespace tavro::purchases {
namespace {

using testing::CodeOf;
using testing::MessageOf;
using testing::PurchasesDB;

// The name limit is tried on both sides: 80 two-byte characters are within it and 81 are not, so
// it cannot be counting bytes. The phone cases cover a character outside the allowed set and 21
// digits, one over the limit.
TEST(Suppliers, NamesAndPhonesAreTrimmedAndChecked) {
  PurchasesDB t;
  struct Case {
    std::string name, phone, code;
  };
  std::string e80;
  for (int i = 0; i < 80; ++i) e80 += "é";  // 160 bytes, 80 characters
  for (const Case& c :
       {Case{"   ", "", "invalid_name"}, Case{e80, "", "ok"}, Case{e80 + "é", "", "invalid_name"},
        Case{"Kofi Ltd", "+233 20 000 0000", "ok"}, Case{"Ama Ltd", "020-000-0000", "invalid_phone"},
        Case{"Esi Ltd", std::string(21, '1'), "invalid_phone"}, Case{"  Yaw Ltd  ", "  ", "ok"}}) {
    auto s = t.svc().CreateSupplier({c.name, c.phone}, t.owner);
    EXPECT_EQ(CodeOf(s), c.code) << c.name << " / " << c.phone;
    if (s) {
      EXPECT_EQ(s->name, text::Trim(c.name));
      EXPECT_EQ(s->balance_pesewas, 0);
      EXPECT_FALSE(s->last_payment_at);
      EXPECT_FALSE(s->days_since_last_payment);
    }
  }
  // Looks at the stored row: the name lost its outer spaces and the phone of two spaces became
  // empty.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM supplier WHERE name = 'Yaw Ltd' AND phone = ''"), 1);
  EXPECT_EQ(MessageOf(t.svc().CreateSupplier({"", ""}, t.owner)),
            "Supplier name must be 1 to 80 characters.");
  EXPECT_EQ(MessageOf(t.svc().CreateSupplier({"X", "x"}, t.owner)),
            "Phone must be at most 20 characters of digits, spaces and +.");
  EXPECT_THAT(t.svc().CreateSupplier({"Cashier's", ""}, t.cashier), testkit::HasCode("forbidden"));
  // Three creations went through: the 80-character name, Kofi Ltd and Yaw Ltd. The refused ones
  // leave no entry.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'supplier.create'"), 3);
}

// The clash ignores case and outer spaces. A1 Traders has no purchases here, so its zero balance
// lets it be deactivated, which frees the name.
TEST(Suppliers, OnlyActiveSuppliersClashByName) {
  PurchasesDB t;
  const std::string a1 = t.Supplier("A1 Traders");
  EXPECT_THAT(t.svc().CreateSupplier({" a1 traders ", ""}, t.manager), testkit::HasCode("duplicate_name"));
  ASSERT_TRUE(t.svc().DeactivateSupplier(a1, t.owner));
  EXPECT_TRUE(t.svc().CreateSupplier({"a1 traders", ""}, t.manager));
}

// A void switches a paid-off, deactivated supplier back on without a name
// test, so two active suppliers can share a name. Each must still be able to
// change its phone; only taking the other's name again is refused.
TEST(Suppliers, TwoActiveSuppliersWithOneNameCanStillBeUpdated) {
  // The order of the steps matters: paying 5000 in full brings the balance to zero, which allows
  // the deactivation, which frees the name for the second supplier. Voiding the payment then
  // brings back the 5000, and the old supplier with it.
  PurchasesDB t;
  const auto item = t.AddItem("Rice");
  const std::string old = t.Supplier("A1 Traders");
  ASSERT_TRUE(t.Receive(t.OneLine(old, item, 1000, 5000)));
  auto paid = t.Pay(old, 5000);
  ASSERT_TRUE(paid);
  ASSERT_TRUE(t.svc().DeactivateSupplier(old, t.owner));
  const std::string fresh = t.Supplier("A1 Traders");
  auto voided = t.svc().VoidSupplierPayment((*paid)["id"].get<std::string>(), "cheque bounced", t.owner);
  ASSERT_THAT(voided, testkit::IsOk());
  EXPECT_TRUE(voided->reactivated);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM supplier WHERE active = 1 AND name = 'A1 Traders'"), 2);

  // Same name, new phone: the name test is skipped, although `fresh` holds that name too.
  auto phone = t.svc().UpdateSupplier(old, {"A1 Traders", "024 000 0000"}, t.manager);
  ASSERT_THAT(phone, testkit::IsOk());
  EXPECT_EQ(phone->phone, "024 000 0000");
  EXPECT_EQ(phone->balance_pesewas, 5000);
  EXPECT_TRUE(t.svc().UpdateSupplier(fresh, {"A1 Traders", "020"}, t.manager));
  // A new name is still tested against the other active suppliers.
  EXPECT_THAT(t.svc().UpdateSupplier(fresh, {"a1 TRADERS", "020"}, t.manager),
              testkit::HasCode("duplicate_name"));
  EXPECT_TRUE(t.svc().UpdateSupplier(fresh, {"A1 Traders (Kumasi)", "020"}, t.manager));
}

TEST(Suppliers, UpdateWritesOnlyAChange) {
  PurchasesDB t;
  const std::string id = t.Supplier("Kofi Ltd", "020");
  // Equal to the stored values once trimmed, so it succeeds without an audit entry.
  auto same = t.svc().UpdateSupplier(id, {" Kofi Ltd ", " 020 "}, t.manager);
  ASSERT_TRUE(same);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'supplier.update'"), 0);
  // A change of case counts as a change, and the supplier does not clash with itself.
  auto cased = t.svc().UpdateSupplier(id, {"KOFI Ltd", "020"}, t.manager);
  ASSERT_TRUE(cased);
  EXPECT_EQ(cased->name, "KOFI Ltd");
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'supplier.update'"), 1);
  EXPECT_THAT(t.svc().UpdateSupplier("nobody", {"X", ""}, t.manager), testkit::HasCode("supplier_not_found"));
  EXPECT_THAT(t.svc().UpdateSupplier(id, {"X", ""}, t.cashier), testkit::HasCode("forbidden"));
}

TEST(Suppliers, DeactivationNeedsAZeroBalance) {
  PurchasesDB t;
  const auto item = t.AddItem("Rice");
  const std::string id = t.Supplier("A1 Traders");
  ASSERT_TRUE(t.Receive(t.OneLine(id, item, 1000, 125000)));
  auto owed = t.svc().DeactivateSupplier(id, t.manager);
  EXPECT_THAT(owed, testkit::HasCode("has_balance"));
  EXPECT_EQ(MessageOf(owed), "You still owe A1 Traders GH₵ 1,250.00.");
  // Leaves a single pesewa owed, which is enough to refuse; the next payment of 1 brings the
  // balance to exactly zero.
  ASSERT_TRUE(t.Pay(id, 124999));
  EXPECT_THAT(t.svc().DeactivateSupplier(id, t.manager), testkit::HasCode("has_balance"));
  ASSERT_TRUE(t.Pay(id, 1));
  auto off = t.svc().DeactivateSupplier(id, t.manager);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->active);
  auto again = t.svc().DeactivateSupplier(id, t.manager);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->active);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'supplier.deactivate'"), 1);
  EXPECT_TRUE(t.svc().ListSuppliers("", false, false)->empty());
  EXPECT_EQ(t.svc().ListSuppliers("", false, true)->size(), 1u);
}

// Goods come on the 5th and 7th of March, the payment on the 7th and the reading on the 10th: 3
// days from the payment, or 5 from the older purchase once the payment is voided.
TEST(Suppliers, DaysSinceTheLastPayment) {
  PurchasesDB t;
  const auto item = t.AddItem("Rice");
  const std::string never = t.Supplier("Never Paid");
  const std::string idle = t.Supplier("Idle");
  ASSERT_TRUE(t.Receive(t.OneLine(never, item, 1000, 3000)));
  t.clock().Advance(std::chrono::days(2));
  ASSERT_TRUE(t.Receive(t.OneLine(never, item, 1000, 3000)));
  auto paid = t.Pay(never, 1000);
  ASSERT_TRUE(paid);
  t.clock().Advance(std::chrono::days(3));

  auto got = t.svc().GetSupplier(never);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->days_since_last_payment, 3);
  EXPECT_EQ(FormatJSONInstant(*got->last_payment_at), (*paid)["created_at"].get<std::string>());
  // With its only payment voided: counted from the oldest purchase.
  ASSERT_TRUE(t.svc().VoidSupplierPayment((*paid)["id"].get<std::string>(), "wrong", t.owner));
  got = t.svc().GetSupplier(never);
  EXPECT_FALSE(got->last_payment_at);
  EXPECT_EQ(got->days_since_last_payment, 5);
  // Neither owed nor paid: nothing to count.
  got = t.svc().GetSupplier(idle);
  EXPECT_FALSE(got->last_payment_at);
  EXPECT_FALSE(got->days_since_last_payment);
}

using cashup::testing::LocalZone;

// Across the night the clocks go forward the two local midnights are only
// 47 hours apart; it is still two days.
TEST(Suppliers, DaysSinceCountCalendarDaysAcrossADaylightSavingChange) {
  TAVRO_SKIP_WITHOUT_ZONE_RULES();
  // In 2026 this zone moves to UTC+1 on 29 March, the last Sunday of the month. It is declared
  // before the fixture, so the fixture is built under these rules and destroyed before `zone` is.
  LocalZone zone("GMT0BST,M3.5.0/1,M10.5.0");
  PurchasesDB t;
  t.clock().Set(std::chrono::sys_days(std::chrono::year(2026) / 3 / 28) + std::chrono::hours(12));
  const auto item = t.AddItem("Rice");
  const std::string id = t.Supplier("Spring Ltd");
  ASSERT_TRUE(t.Receive(t.OneLine(id, item, 1000, 3000)));
  ASSERT_TRUE(t.Pay(id, 1000));
  t.clock().Set(std::chrono::sys_days(std::chrono::year(2026) / 3 / 30) + std::chrono::hours(0) +
                std::chrono::minutes(30));  // 01:30 local on the 30th
  auto got = t.svc().GetSupplier(id);
  ASSERT_TRUE(got);
  // Dividing the 47 hours by 24 would give 1.
  EXPECT_EQ(got->days_since_last_payment, 2);
}

TEST(Suppliers, ListSearchesAndPutsTheLargestCreditorsFirst) {
  PurchasesDB t;
  const auto item = t.AddItem("Rice");
  // beta is created before Alpha, so the expected lists cannot come from creation order. Both are
  // owed 500 and tie, while Gamma_1 at 900 must lead the creditors.
  const std::string b = t.Supplier("beta", "024");
  const std::string a = t.Supplier("Alpha 100%");
  const std::string c = t.Supplier("Gamma_1");
  t.Supplier("Delta");
  ASSERT_TRUE(t.Receive(t.OneLine(b, item, 1000, 500)));
  ASSERT_TRUE(t.Receive(t.OneLine(a, item, 1000, 500)));
  ASSERT_TRUE(t.Receive(t.OneLine(c, item, 1000, 900)));
  auto names = [&](std::string_view q, bool creditors) {
    std::vector<std::string> out;
    auto got = t.svc().ListSuppliers(q, creditors, false);
    EXPECT_THAT(got, testkit::IsOk());
    for (const auto& s : *got) out.push_back(s.name);
    return out;
  };
  EXPECT_EQ(names("", false), (std::vector<std::string>{"Alpha 100%", "beta", "Delta", "Gamma_1"}));
  // Delta is absent because nothing is owed to it; the tie at 500 is settled by name.
  EXPECT_EQ(names("", true), (std::vector<std::string>{"Gamma_1", "Alpha 100%", "beta"}));
  EXPECT_EQ(names("024", false), (std::vector<std::string>{"beta"}));
  // % and _ are matched as plain characters. Taken as wildcards, each would match all four
  // suppliers.
  EXPECT_EQ(names("%", false), (std::vector<std::string>{"Alpha 100%"}));
  EXPECT_EQ(names("_", false), (std::vector<std::string>{"Gamma_1"}));
  EXPECT_EQ(t.svc().ListSuppliers("", true, false)->front().balance_pesewas, 900);
}

}  // namespace
}  // namespace tavro::purchases
