/*
 * Tests the rules for customers: what a body may hold, who may set a limit, when names clash, and
 * when a customer may be deactivated or comes back. Calls go through the service on a test
 * database, while sales, collections and pay-backs are put in place by the CustomersDB fixture.
 * Refusals are compared by code and often by their exact message, and audit counts show whether a
 * call wrote something. The last test stands apart and formats an error without a database.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "customers/errors.hpp"
#include "customers/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::customers {
namespace {

using testing::CodeOf;
using testing::CustomersDB;
using testing::MessageOf;

class CustomerTest : public ::testing::Test {
 protected:
  Result<Customer> Create(const users::User& who, CustomerBody b) { return t.svc().Create(b, who); }
  // Sets the name alone, leaving the other fields at their defaults.
  CustomerBody Named(std::string name) { return CustomerBody{.name = std::move(name)}; }
  CustomersDB t;
};

TEST_F(CustomerTest, NamePhoneAndLimitRules) {
  // 70 letters plus 10 characters that take two or three bytes each make 95 bytes in 80 code
  // points. Accepting it shows that the limit counts code points; a limit in bytes would refuse
  // it.
  const std::string eighty = std::string(70, 'a') + "ɛɔŋƆƐ₵₵₵₵₵";  // 80 code points
  struct Case {
    CustomerBody body;
    std::string code;
  };
  // The accepted cases all use different names, since they share one database and a repeated name
  // would give duplicate_name instead of "ok".
  const std::vector<Case> cases = {
      {{.name = "  " + eighty + " "}, "ok"},
      {{.name = eighty + "x"}, "invalid_name"},
      {{.name = " \t "}, "invalid_name"},
      {{.name = "Ama\nMensah"}, "invalid_name"},
      {{.name = "A", .phone = " +233 24 000 0000 "}, "ok"},
      {{.name = "B", .phone = "024-000-0000"}, "invalid_phone"},
      {{.name = "C", .phone = std::string(21, '1')}, "invalid_phone"},
      {{.name = "D", .credit_limit_pesewas = -1}, "invalid_credit_limit"},
      {{.name = "E", .credit_limit_pesewas = kCreditLimitMax + 1}, "invalid_credit_limit"},
      {{.name = "F", .credit_limit_pesewas = 0}, "ok"},
      {{.name = "G", .credit_limit_pesewas = kCreditLimitMax}, "ok"},
      // The name is checked before the phone, the phone before the limit.
      {{.name = "", .phone = "x", .credit_limit_pesewas = -1}, "invalid_name"},
      {{.name = "H", .phone = "x", .credit_limit_pesewas = -1}, "invalid_phone"},
  };
  for (const Case& c : cases) {
    auto got = Create(t.owner, c.body);
    EXPECT_EQ(CodeOf(got), c.code) << c.body.name << " / " << c.body.phone;
  }
  auto got = Create(t.owner, {.name = "Z", .phone = "  +233 5 "});
  ASSERT_TRUE(got);
  // The outer blanks go, the one inside stays.
  EXPECT_EQ(got->phone, "+233 5");
  EXPECT_EQ(MessageOf(Create(t.owner, {.name = "Y", .credit_limit_pesewas = -1})),
            "Credit limit must be between GH₵ 0.00 and GH₵ 10,000,000.00.");
  EXPECT_EQ(MessageOf(Create(t.owner, Named(""))), "Customer name must be 1 to 80 characters.");
  EXPECT_EQ(MessageOf(Create(t.owner, {.name = "Q", .phone = "-"})),
            "Phone must be at most 20 characters of digits, spaces and +.");
}

// The cashier's wishes both end at 0. The manager's 50000 is kept but their no_limit is not, and
// the owner gets either, with no_limit winning over the 700 sent beside it.
TEST_F(CustomerTest, TheLimitOfANewCustomerByRole) {
  struct Case {
    const users::User* who;
    std::optional<std::int64_t> limit;
    bool no_limit;
    std::optional<std::int64_t> want;
  };
  int n = 0;
  for (const Case& c : {Case{&t.cashier, 50000, false, 0}, Case{&t.cashier, std::nullopt, true, 0},
                        Case{&t.manager, 50000, false, 50000}, Case{&t.manager, std::nullopt, true, 0},
                        Case{&t.owner, std::nullopt, true, std::nullopt}, Case{&t.owner, 700, false, 700},
                        Case{&t.owner, 700, true, std::nullopt}, Case{&t.owner, std::nullopt, false, 0}}) {
    // The counter gives N1, N2 and so on, which keeps the names from clashing and also labels a
    // failing case.
    auto got = Create(
        *c.who, {.name = "N" + std::to_string(++n), .credit_limit_pesewas = c.limit, .no_limit = c.no_limit});
    ASSERT_THAT(got, testkit::IsOk());
    EXPECT_EQ(got->credit_limit_pesewas, c.want) << n;
  }
}

// Trimming touches the ends alone, so the two spaces inside the name stay.
TEST_F(CustomerTest, CreateStoresAndAudits) {
  auto got = Create(t.cashier, {.name = "  Abena  Mensah ", .phone = "024"});
  ASSERT_THAT(got, testkit::IsOk());
  EXPECT_EQ(got->name, "Abena  Mensah");
  EXPECT_TRUE(got->active);
  EXPECT_EQ(got->created_at, t.clock().Now());
  auto read = t.svc().Get(got->id);
  ASSERT_TRUE(read);
  // Compares the whole reply, so the zero values that Create returns for the derived fields must
  // equal what Get works out from the database.
  EXPECT_EQ(ToJSON(*read).dump(), ToJSON(*got).dump());
  EXPECT_EQ(t.Audits("customer.create"), 1);
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM customer WHERE created_by = ?", {t.cashier.id}), 1);
  EXPECT_THAT(t.svc().Get("nobody"), testkit::HasCode("customer_not_found"));
}

// A cashier may send back the limit that is already stored, or send none, but may not alter it in
// either direction. Even 0 is a change for the customer without a limit, because no limit and a
// limit of 0 are different things.
TEST_F(CustomerTest, ACashierMayKeepButNotChangeALimit) {
  const std::string limited = Create(t.owner, {.name = "L", .credit_limit_pesewas = 5000})->id;
  const std::string open = Create(t.owner, {.name = "O", .no_limit = true})->id;
  struct Case {
    std::string id;
    std::optional<std::int64_t> limit;
    bool no_limit;
    std::string code;
  };
  for (const Case& c : {Case{limited, 5000, false, "ok"}, Case{limited, std::nullopt, false, "ok"},
                        Case{open, std::nullopt, true, "ok"}, Case{limited, 6000, false, "forbidden"},
                        Case{limited, std::nullopt, true, "forbidden"}, Case{open, 0, false, "forbidden"}}) {
    // The name matches the stored one so that the limit decides the outcome. The phone is new, so
    // the first accepted update of a customer has something to write.
    auto got = t.svc().Update(c.id, t.cashier,
                              {.name = c.id == open ? "O" : "L",
                               .phone = "1",
                               .credit_limit_pesewas = c.limit,
                               .no_limit = c.no_limit});
    EXPECT_EQ(CodeOf(got), c.code) << c.id << " " << c.limit.value_or(-1) << " " << c.no_limit;
    if (c.code != "ok") {
      EXPECT_EQ(MessageOf(got), "Only a manager or the owner can change a credit limit.");
    }
  }
  // A manager's no_limit is ignored; an owner's takes the limit away.
  auto got = t.svc().Update(limited, t.manager, {.name = "L", .no_limit = true});
  ASSERT_TRUE(got);
  // Unlike Create, which falls back to 0, Update keeps the stored 5000 when it ignores the
  // manager's no_limit.
  EXPECT_EQ(got->credit_limit_pesewas, 5000);
  got = t.svc().Update(limited, t.owner, {.name = "L", .no_limit = true});
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->credit_limit_pesewas);
  // With a valid body the missing customer is what gets reported; the next call has a bad body as
  // well, and that wins.
  EXPECT_THAT(t.svc().Update("nobody", t.owner, Named("X")), testkit::HasCode("customer_not_found"));
  EXPECT_THAT(t.svc().Update("nobody", t.owner, Named("")), testkit::HasCode("invalid_name"))
      << "the body comes first";
}

// The blanks around the name and phone vanish in trimming, so the first update equals the stored
// row and leaves no audit entry. The sale of 300 shows that the returned customer carries the
// balance whether or not a row was written.
TEST_F(CustomerTest, AnUpdateThatChangesNothingWritesNothing) {
  const std::string id = Create(t.owner, {.name = "Same", .phone = "1", .credit_limit_pesewas = 10})->id;
  t.CreditSale(id, 300);
  auto got = t.svc().Update(id, t.owner, {.name = " Same ", .phone = "1 ", .credit_limit_pesewas = 10});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->balance_pesewas, 300);
  EXPECT_EQ(t.Audits("customer.update"), 0);
  // Sends no limit, which must keep the stored 10 while the phone changes.
  got = t.svc().Update(id, t.owner, {.name = "Same", .phone = "2"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->phone, "2");
  EXPECT_EQ(got->credit_limit_pesewas, 10);
  EXPECT_EQ(got->balance_pesewas, 300);
  EXPECT_EQ(t.Audits("customer.update"), 1);
}

// Follows two customers who end up sharing a name. The inactive one is renamed to "kofi", which is
// allowed while inactive, and then becomes active again beside "Kofi". From there Update has to
// let both be edited without reopening the clash.
TEST_F(CustomerTest, DuplicateNamesAmongActiveCustomers) {
  const std::string kofi = Create(t.owner, Named("Kofi"))->id;
  EXPECT_THAT(Create(t.owner, Named("KOFI")), testkit::HasCode("duplicate_name"));
  EXPECT_EQ(MessageOf(Create(t.owner, Named("kofi"))), "Another active customer already has that name.");

  // An inactive customer takes no part: it can be renamed to an active
  // customer's name, and its name is free for a new customer.
  const std::string old = t.Customer("Yaw", false);
  EXPECT_TRUE(t.svc().Update(old, t.owner, Named("kofi")));
  const std::string yaw = Create(t.owner, Named("Yaw"))->id;
  EXPECT_THAT(t.svc().Update(yaw, t.owner, Named("Kofi")), testkit::HasCode("duplicate_name"));

  // A void makes the inactive "kofi" owe again and reactivates it without a
  // name test. Both can still change their phone and limit; a change of
  // name is tested.
  const std::string sale = t.CreditSale(old, 400);
  t.Collection(old, 400);
  ASSERT_TRUE(t.Apply(old));
  t.VoidSale(sale);
  auto released = db::WithTx(
      t.pool(), [&](db::Conn& tx) { return ReleaseSaleTx(tx, t.owner.id, sale, t.clock().Now()); });
  ASSERT_THAT(released, testkit::IsOk());
  EXPECT_TRUE(released->reactivated);
  EXPECT_TRUE(t.svc().Get(old)->active);

  // The name is sent exactly as stored, so it isn't tested although an active "Kofi" exists.
  EXPECT_THAT(t.svc().Update(old, t.owner, {.name = "kofi", .phone = "055"}), testkit::IsOk());
  EXPECT_THAT(t.svc().Update(kofi, t.owner, {.name = "Kofi", .credit_limit_pesewas = 900}), testkit::IsOk());
  // Any difference in spelling, even in case, counts as a new name. Customer `kofi` is left out of
  // its own test, so the clash is with the reactivated "kofi".
  EXPECT_THAT(t.svc().Update(kofi, t.owner, {.name = "KOFI", .credit_limit_pesewas = 900}),
              testkit::HasCode("duplicate_name"));
  EXPECT_THAT(t.svc().Update(kofi, t.owner, {.name = "Kofi Boateng"}), testkit::IsOk());
}

// Needs one customer on each side of zero and one at zero: 6000 owed reads as GH₵ 60.00 and 500
// held as GH₵ 5.00, with different wording for debt and credit.
TEST_F(CustomerTest, DeactivateOnlyAtZero) {
  const std::string owes = t.Customer("Owes");
  t.CreditSale(owes, 6000);
  const std::string credit = t.Customer("Credit");
  t.Collection(credit, 500);
  const std::string zero = t.Customer("Zero");

  EXPECT_THAT(t.svc().Deactivate(zero, t.cashier), testkit::HasCode("forbidden"));
  // The id doesn't exist, yet the cashier hears about permission, because the role is tested
  // first. The manager below gets customer_not_found for the same id.
  EXPECT_EQ(MessageOf(t.svc().Deactivate("nobody", t.cashier)), "You don't have permission to do that.");
  EXPECT_THAT(t.svc().Deactivate("nobody", t.manager), testkit::HasCode("customer_not_found"));
  auto got = t.svc().Deactivate(owes, t.manager);
  EXPECT_THAT(got, testkit::HasCode("has_balance"));
  EXPECT_EQ(MessageOf(got), "Owes still owes GH₵ 60.00.");
  got = t.svc().Deactivate(credit, t.owner);
  EXPECT_EQ(MessageOf(got), "Credit has GH₵ 5.00 in credit. Settle it first.");

  got = t.svc().Deactivate(zero, t.manager);
  ASSERT_THAT(got, testkit::IsOk());
  EXPECT_FALSE(got->active);
  EXPECT_FALSE(t.svc().Get(zero)->active);
  EXPECT_EQ(t.Audits("customer.deactivate"), 1);
  got = t.svc().Deactivate(zero, t.owner);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->active);
  EXPECT_EQ(t.Audits("customer.deactivate"), 1) << "already inactive: nothing written";
}

TEST_F(CustomerTest, ReactivationNeedsANonZeroBalance) {
  const std::string c = t.Customer("Gone", false);
  // Runs each attempt in a transaction of its own, so a later one sees what the earlier one
  // committed.
  auto reactivate = [&] {
    return db::WithTx(t.pool(),
                      [&](db::Conn& tx) { return ReactivateIfOwedTx(tx, t.owner.id, c, t.clock().Now()); });
  };
  auto r = reactivate();
  ASSERT_TRUE(r);
  // Inactive but at zero, so nothing happens.
  EXPECT_FALSE(r->reactivated);
  // Money handed out with nothing held for the customer leaves them owing 100, which makes the
  // next attempt reactivate them.
  t.PayBack(c, 100);
  r = reactivate();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->reactivated);
  EXPECT_EQ(r->balance_pesewas, 100);
  EXPECT_EQ(t.Audits("customer.reactivated"), 1);
  // The balance is still 100, but an active customer has nothing to change.
  r = reactivate();
  EXPECT_FALSE(r->reactivated) << "already active";
  auto missing =
      db::WithTx(t.pool(), [&](db::Conn& tx) { return ReactivateIfOwedTx(tx, "", "nobody", testing::T0()); });
  EXPECT_THAT(missing, testkit::HasCode("customer_not_found"));
}

// The twins' names differ in case alone and both owe 2000, so their order falls to the id. The
// inactive name holds % and _, the wildcards of LIKE, to show that a search takes them literally.
TEST_F(CustomerTest, ListSearchFiltersAndOrder) {
  const std::string big = t.Customer("zed", true, "0240001111");
  t.CreditSale(big, 5000);
  const std::string small = t.Customer("Adjoa");
  t.CreditSale(small, 2000);
  const std::string twin_a = t.Customer("abe");
  const std::string twin_b = t.Customer("ABE");
  t.CreditSale(twin_a, 2000);
  t.CreditSale(twin_b, 2000);
  const std::string gone = t.Customer("Old 50%_off", false);
  const std::string in_credit = t.Customer("Paid Ahead");
  t.Collection(in_credit, 100);

  // A failed listing is reported here and then returns an empty list, so the comparison fails as
  // well.
  auto names = [&](std::string_view q, bool debtors, bool inactive) {
    std::vector<std::string> out;
    auto got = t.svc().List(q, debtors, inactive);
    EXPECT_THAT(got, testkit::IsOk());
    if (got)
      for (const Customer& c : *got) out.push_back(c.name);
    return out;
  };
  using V = std::vector<std::string>;
  // Ids are generated, so which twin comes first has to be worked out at run time.
  const std::string first_twin = twin_a < twin_b ? "abe" : "ABE",
                    second_twin = twin_a < twin_b ? "ABE" : "abe";
  EXPECT_EQ(names("", false, false), (V{first_twin, second_twin, "Adjoa", "Paid Ahead", "zed"}));
  // The largest debt comes first, then the three who owe 2000 by name. Paid Ahead is missing
  // because a credit is not a debt.
  EXPECT_EQ(names("", true, false), (V{"zed", first_twin, second_twin, "Adjoa"}));
  EXPECT_EQ(names("", false, true),
            (V{first_twin, second_twin, "Adjoa", "Old 50%_off", "Paid Ahead", "zed"}));
  // The blanks around the search are dropped, and 0001 matches in the middle of 0240001111.
  EXPECT_EQ(names(" 0001 ", false, false), (V{"zed"})) << "phone";
  EXPECT_EQ(names("ADJ", false, false), (V{"Adjoa"}));
  EXPECT_EQ(names("%", false, true), (V{"Old 50%_off"})) << "% matches itself only";
  EXPECT_EQ(names("nobody", false, false), V{});
}

TEST(Errors, ExceedsBalanceNamesTheCustomerAndTheBalance) {
  const apperr::Error e = ExceedsBalance("Ama", 123456);
  EXPECT_EQ(e.kind, apperr::Kind::Invalid);
  EXPECT_EQ(e.code, "exceeds_balance");
  // 123456 pesewas are 1234 cedis and 56 pesewas, printed with a comma for the thousands.
  EXPECT_EQ(e.message, "That's more than Ama owes (GH₵ 1,234.56).");
}

}  // namespace
}  // namespace tavro::customers
