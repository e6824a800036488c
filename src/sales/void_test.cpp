/*
 * Checks what voiding a sale does to refunds, stock, customer credit, the audit log and the sale
 * itself, mostly by calling the service and then querying the database. The fixture sells rice to
 * a customer, collects money from her and voids the sale, with helpers that read her balance and
 * the stock on hand. Collections have to come between the sale and the void, so that there is an
 * allocation to release. The test clock sets the business day, which decides what a manager may
 * void and how refunds are dated.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "cashup/cashup.hpp"
#include "db/tx.hpp"
#include "idem/idem.hpp"
#include "sales/errors.hpp"
#include "sales/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::sales {
namespace {

using nlohmann::json;
using testing::CodeOf;
using users::Role;

// Rice at 10.00 a bag, 50 bags on hand, and Ama, who buys on credit.
class Voids : public ::testing::Test {
 protected:
  Voids() {
    const std::string rice = till_.Product("Rice");
    rice_ = till_.Variant(rice, "", 50'000, 600);
    // A bag takes 1000 thousandths of the stock and costs 1000 pesewas, so `bags * 1000` below
    // serves as both the quantity and the price.
    bag_ = till_.Unit(rice_, "bag", 1000, 1000, true);
    ama_ = till_.Customer("Ama", std::nullopt);
  }

  // `bags` bags of rice paid by `payments` (which must add up), for Ama when
  // one payment is on credit.
  Sale Sell(std::int64_t bags, std::vector<NewPayment> payments, Role role = Role::Cashier) {
    NewSale s;
    s.lines = {NewLine{rice_, bag_, bags * 1000, 0}};
    // This must run before the payments are moved into the sale, which leaves the vector unusable
    // for the check.
    for (const NewPayment& p : payments)
      if (p.method == "credit") s.customer_id = ama_;
    s.payments = std::move(payments);
    s.expected_total_pesewas = bags * 1000;
    // The counter gives each sale in a test its own key: void-key-1, void-key-2 and so on.
    const std::string key = "void-key-" + std::to_string(++keys_);
    auto made = till_.svc.Create(key, key, till_.As(role), s);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. A failed sale is reported and comes back as an empty Sale.
    EXPECT_THAT(made, testkit::IsOk());
    return made ? made->sale : Sale{};
  }
  // The default reason has spaces around it, so a plain call also shows that the reason is
  // trimmed.
  Result<Sale> Void(const std::string& id, Role role = Role::Owner, std::string reason = "  wrong item  ") {
    return till_.svc.Void(id, reason, till_.As(role));
  }
  std::int64_t OnHand() { return till_.Int("SELECT on_hand_milli FROM variant WHERE id = ?", {rice_}); }
  // What Ama owes: the credit on her completed sales less her collections, which are the payments
  // without a sale. A void takes its sale out of the first sum through the status alone. With 200
  // on credit and 200 collected the balance is 0, and after the void it is 0 - 200 = -200.
  // COALESCE is needed because SUM over no rows gives NULL.
  std::int64_t Balance() {
    return till_.Int(
        "SELECT COALESCE((SELECT SUM(p.amount_pesewas) FROM payment p JOIN sale s ON s.id = p.sale_id "
        "WHERE p.method = 'credit' AND s.status = 'completed' AND s.customer_id = ?), 0) "
        "- COALESCE((SELECT SUM(amount_pesewas) FROM payment WHERE customer_id = ? AND sale_id IS NULL "
        "AND voided_at IS NULL), 0)",
        {ama_, ama_});
  }
  // A collection from Ama matched to her open sales, as the accounts do it.
  void Collect(std::int64_t amount) {
    till_.Exec(
        "INSERT INTO payment (id, customer_id, method, amount_pesewas, business_date, receipt_no, "
        "created_at) "
        "VALUES (?, ?, 'cash', ?, ?, 'C-1', ?)",
        {id::New(), ama_, amount, cashup::LocalDate(till_.shop.clock.Now()), till_.Now()});
    auto done = db::WithTx(till_.pool(), [&](db::Conn& tx) {
      return customers::ApplyUnallocatedTx(tx, "", ama_, till_.shop.clock.Now());
    });
    // A failure here ends only this helper; the calling test runs on and is marked as failed.
    ASSERT_THAT(done, testkit::IsOk());
  }

  testing::Till till_;
  std::string rice_, bag_, ama_;
  int keys_ = 0;
};

TEST_F(Voids, RefundsPerMethodInOrderPutsStockBackAndReleasesTheCredit) {
  // One bag: 5.00 in two cash payments, 3.00 MoMo and 2.00 on credit, which
  // Ama then pays off: the void refunds cash 5.00 and MoMo 3.00 and leaves
  // her 2.00 in credit.
  const Sale sale =
      Sell(1, {{"momo", 300, "MP-1"}, {"cash", 300, ""}, {"credit", 200, ""}, {"cash", 200, ""}});
  Collect(200);
  ASSERT_EQ(Balance(), 0);
  ASSERT_EQ(OnHand(), 49'000);

  auto voided = Void(sale.id);
  ASSERT_THAT(voided, testkit::IsOk());
  EXPECT_EQ(voided->status, "voided");
  EXPECT_EQ(voided->void_reason, "wrong item");
  EXPECT_EQ(voided->voided_by_name, "Staff owner");
  ASSERT_EQ(voided->refunds.size(), 2u);
  // MoMo was entered first at the sale, yet cash leads: refunds follow a fixed method order. The
  // cash payments of 300 and 200 come back as one refund of 500.
  EXPECT_EQ(voided->refunds[0].method, "cash");
  EXPECT_EQ(voided->refunds[0].amount_pesewas, 500);
  EXPECT_EQ(voided->refunds[1].method, "momo");
  EXPECT_EQ(voided->refunds[1].amount_pesewas, 300);
  // Ama ends in credit but was active all along, so there is nothing to reactivate.
  EXPECT_FALSE(voided->reactivated);
  EXPECT_EQ(Balance(), -200);
  // No live allocation may still point at the voided sale; the 2.00 she paid now counts as her
  // credit.
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM payment_allocation WHERE sale_id = ? AND reversed_at IS NULL",
                      {sale.id}),
            0);

  EXPECT_EQ(OnHand(), 50'000);
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM stock_movement WHERE type = 'sale_void' AND ref_type = 'sale' "
                      "AND ref_id = ? AND qty_milli = 1000 AND reason = 'void: wrong item'",
                      {sale.id}),
            1);
  auto audit = till_.pool().Read([&](db::Conn& c) {
    return c.QueryRow(
        "SELECT before_json, after_json FROM audit_log WHERE action = 'sale.void' AND entity_id = ?",
        {sale.id});
  });
  // Two layers are checked: the read itself may fail, or it may find no row.
  ASSERT_TRUE(audit && *audit);
  EXPECT_EQ(json::parse((**audit).Text(0)), json({{"status", "completed"}}));
  EXPECT_EQ(json::parse((**audit).Text(1)),
            json::parse(R"({"status":"voided","reason":"wrong item","refunds":[
                {"method":"cash","amount_pesewas":500},{"method":"momo","amount_pesewas":300}]})"));

  // Once is all.
  EXPECT_THAT(Void(sale.id), testkit::HasCode("already_voided"));
  // The refused second void added no refunds to the two already there.
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM refund"), 2);
}

TEST_F(Voids, OnlyCreditGivesNoRefund) {
  const Sale sale = Sell(2, {{"credit", 2000, ""}});
  auto voided = Void(sale.id);
  ASSERT_THAT(voided, testkit::IsOk());
  EXPECT_TRUE(voided->refunds.empty());
  EXPECT_EQ(Balance(), 0);
  // The audit entry holds an empty list of refunds. Were the field left out, json_extract would
  // give NULL and the row would not match.
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'sale.void' AND "
                      "json_extract(after_json, '$.refunds') = '[]'"),
            1);
}

TEST_F(Voids, ManagersVoidTodaysSalesAndTheOwnerAnyDayWithTheRefundDatedToday) {
  const Sale older = Sell(1, {{"cash", 1000, ""}});
  till_.shop.clock.Advance(std::chrono::hours(24));
  const std::string today = cashup::LocalDate(till_.shop.clock.Now());
  // Guards the setup: if the day had not changed, the manager's refusal below would prove nothing.
  ASSERT_NE(older.business_date, today);

  EXPECT_THAT(Void(older.id, Role::Manager), testkit::HasCode("void_window"));
  const Sale fresh = Sell(1, {{"bank", 1000, ""}});
  EXPECT_TRUE(Void(fresh.id, Role::Manager));

  // The sale the manager was refused is still open to the owner. Its own business date stays put,
  // and only the refund takes today's.
  auto voided = Void(older.id, Role::Owner);
  ASSERT_THAT(voided, testkit::IsOk());
  EXPECT_EQ(voided->business_date, older.business_date);
  EXPECT_EQ(
      till_.Int("SELECT COUNT(*) FROM refund WHERE sale_id = ? AND business_date = ?", {older.id, today}), 1);
  // The payment stays on the day of the sale.
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM payment WHERE sale_id = ? AND business_date = ?",
                      {older.id, older.business_date}),
            1);
}

TEST_F(Voids, RefusalsLeaveNothingBehind) {
  const Sale sale = Sell(1, {{"cash", 1000, ""}});
  const std::string long_reason(kVoidReasonMax + 1, 'x');
  struct Case {
    const char* name;
    Role role;
    std::string id, reason, code;
  } cases[] = {
      {"cashier", Role::Cashier, sale.id, "oops", "forbidden"},
      {"blank reason", Role::Owner, sale.id, " \t ", "reason_required"},
      {"long reason", Role::Owner, sale.id, long_reason, "reason_too_long"},
      {"missing sale", Role::Owner, "no-such-sale", "oops", "sale_not_found"},
  };
  // These all fail before any stock or money is touched: the role is checked first, then the
  // reason, then the sale is looked up.
  for (const Case& c : cases) EXPECT_EQ(CodeOf(Void(c.id, c.role, c.reason)), c.code) << c.name;
  EXPECT_EQ(Void(sale.id, Role::Cashier, "x").error().App()->message, "You can't void sales.");

  // Today's cash-up closed: refused whatever the sale's own day.
  till_.Exec("INSERT INTO cash_up (id, business_date, status, created_at) VALUES ('c1', ?, 'closed', ?)",
             {cashup::LocalDate(till_.shop.clock.Now()), till_.Now()});
  // The closed day is checked before the sale is loaded, against the day of the void. The counts
  // that follow cover this refusal and those in the table.
  EXPECT_THAT(Void(sale.id), testkit::HasCode("day_closed"));
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM sale WHERE status = 'completed'"), 1);
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM refund"), 0);
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM stock_movement WHERE type = 'sale_void'"), 0);
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'sale.void'"), 0);

  till_.Exec("UPDATE cash_up SET status = 'open'");
  // With the day open again the same sale can be voided, which shows the refusals left it intact.
  // A reason of exactly the maximum length passes; one character more was refused above.
  EXPECT_TRUE(Void(sale.id, Role::Owner, std::string(kVoidReasonMax, 'y')));
}

TEST_F(Voids, AVoidThatLeavesAnInactiveCustomerInCreditReactivatesThem) {
  const Sale sale = Sell(3, {{"credit", 3000, ""}});
  Collect(3000);
  // Ama is made inactive at a balance of 0. The void then drops her 3000 of credit while the 3000
  // collected remains, leaving -3000, and that credit makes her active again.
  till_.Exec("UPDATE customer SET active = 0 WHERE id = ?", {ama_});
  auto voided = Void(sale.id);
  ASSERT_THAT(voided, testkit::IsOk());
  EXPECT_TRUE(voided->reactivated);
  EXPECT_EQ(voided->customer_balance_pesewas, -3000);
  EXPECT_EQ(till_.Int("SELECT active FROM customer WHERE id = ?", {ama_}), 1);
  const json out = ToJSON(*voided);
  EXPECT_EQ(out["reactivated"], true);
  EXPECT_EQ(out["customer_balance_pesewas"], -3000);
}

TEST_F(Voids, TheRouteIsForOwnersAndManagersAndTakesARefundMethodItIgnores) {
  const Sale sale = Sell(1, {{"cash", 1000, ""}});
  const std::string path = "/api/sales/" + sale.id + "/void";
  auto cashier = till_.shop.Send("cashier", "POST", path, {{"reason", "x"}});
  // The route turns the cashier away with its general message, not the "You can't void sales."
  // that the service gives when called directly.
  EXPECT_EQ(cashier.status, 403);
  EXPECT_EQ(cashier.json["error"]["message"], "You don't have permission to do that.");
  // An unknown field rejects the request and leaves the sale as it was, so the next call can void
  // it.
  EXPECT_EQ(till_.shop.Send("manager", "POST", path, {{"reason", "x"}, {"note", "y"}}).Code(), "bad_json");

  auto done = till_.shop.Send("manager", "POST", path, {{"reason", "x"}, {"refund_method", "momo"}});
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.json["status"], "voided");
  // The request asked for MoMo, but the refund follows the sale's cash payment.
  EXPECT_EQ(done.json["refunds"][0]["method"], "cash");
  EXPECT_TRUE(done.json["lines"][0].contains("cost_pesewas_per_base"));
  // The field is left out, not sent as false, when no customer was reactivated.
  EXPECT_FALSE(done.json.contains("reactivated"));
}

}  // namespace
}  // namespace tavro::sales
