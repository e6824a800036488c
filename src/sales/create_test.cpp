#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "apperr/testing.hpp"
#include "cashup/cashup.hpp"
#include "httpx/json.hpp"
#include "idem/idem.hpp"
#include "sales/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::sales {
namespace {

using nlohmann::json;
using testing::CodeOf;
using testing::Reply;
using users::Role;

// A shop with sugar sold by the kg and the half kg (10 kg on hand at 7.00
// a kg), and soap sold by the piece with 3 on hand.
class RingUp : public ::testing::Test {
 protected:
  RingUp() {
    const std::string sugar = till_.Product("Sugar", "kg");
    sugar_ = till_.Variant(sugar, "", 10'000, 700);
    kg_ = till_.Unit(sugar_, "kg", 1000, 900, true);
    half_ = till_.Unit(sugar_, "half", 500, 460, false);
    const std::string soap = till_.Product("Soap");
    soap_ = till_.Variant(soap, "Bar", 3000, 150);
    bar_ = till_.Unit(soap_, "bar", 1000, 250, true);
  }

  static NewLine L(const std::string& v, const std::string& u, std::int64_t qty, std::int64_t disc = 0) {
    return NewLine{v, u, qty, disc};
  }
  static NewPayment Pay(std::string method, std::int64_t amount, std::string ref = "") {
    return NewPayment{std::move(method), amount, std::move(ref)};
  }
  // One kg of sugar for cash.
  NewSale OneKg() const {
    NewSale s;
    s.lines = {L(sugar_, kg_, 1000)};
    s.payments = {Pay("cash", 900)};
    s.expected_total_pesewas = 900;
    return s;
  }
  Result<Created> Sell(const NewSale& s, Role role = Role::Owner) {
    const std::string key = "sale-key-" + std::to_string(++keys_);
    return till_.svc.Create(key, idem::Hash(kCreateScope, {key}), till_.As(role), s);
  }
  // Nothing of a refused sale is left behind.
  void ExpectNothingWritten() {
    for (const char* t :
         {"sale", "sale_line", "payment", "stock_movement", "receipt_counter", "idempotency_key"}) {
      EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM " + std::string(t)), 0) << t;
    }
    EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM audit_log WHERE entity = 'sale'"), 0);
  }

  testing::Till till_;
  std::string sugar_, kg_, half_, soap_, bar_;
  int keys_ = 0;
};

TEST_F(RingUp, BooksTheSaleItsStockPaymentsAuditAndKey) {
  NewSale s;
  // 1.5 kg (13.50), then 2 half-kg packs (9.20) less 0.20.
  s.lines = {L(sugar_, kg_, 1500), L(sugar_, half_, 2000, 20)};
  s.cart_discount_pesewas = 50;
  s.payments = {Pay("cash", 1000), Pay("momo", 1200, "  MP-77  ")};
  s.cash_tendered_pesewas = 2000;
  s.expected_total_pesewas = 1350 + 900 - 50;
  auto made = Sell(s);
  ASSERT_THAT(made, testkit::IsOk());
  EXPECT_FALSE(made->replayed);
  const Sale& sale = made->sale;
  const std::string today = cashup::LocalDate(till_.shop.clock.Now());
  EXPECT_EQ(sale.business_date, today);
  EXPECT_EQ(sale.receipt_no, today.substr(2, 2) + today.substr(5, 2) + today.substr(8, 2) + "-0001");
  EXPECT_EQ(sale.cashier_name, "Staff owner");
  EXPECT_EQ(sale.status, "completed");
  EXPECT_EQ(sale.subtotal_pesewas, 1350 + 920);
  EXPECT_EQ(sale.line_discount_pesewas, 20);
  EXPECT_EQ(sale.cart_discount_pesewas, 50);
  EXPECT_EQ(sale.total_pesewas, 2200);
  EXPECT_EQ(sale.tendered_pesewas, 2000);
  EXPECT_EQ(sale.change_pesewas, 1000);  // change comes out of the cash only
  ASSERT_EQ(sale.lines.size(), 2u);
  EXPECT_EQ(sale.lines[0].item_label, "Sugar");
  EXPECT_EQ(sale.lines[1].unit_name, "half");
  EXPECT_EQ(sale.lines[1].line_no, 2);
  EXPECT_EQ(sale.lines[1].base_qty_milli, 1000);
  EXPECT_EQ(sale.lines[1].line_total_pesewas, 900);
  EXPECT_EQ(sale.lines[0].cost_pesewas_per_base, 700);
  ASSERT_EQ(sale.payments.size(), 2u);
  EXPECT_EQ(sale.payments[0].momo_ref, std::nullopt);
  EXPECT_EQ(sale.payments[1].momo_ref, "MP-77");
  EXPECT_TRUE(sale.refunds.empty());
  EXPECT_EQ(sale.customer_id, std::nullopt);

  EXPECT_EQ(till_.Int("SELECT on_hand_milli FROM variant WHERE id = ?", {sugar_}), 10'000 - 1500 - 1000);
  EXPECT_EQ(
      till_.Int(
          "SELECT COUNT(*) FROM stock_movement WHERE type = 'sale' AND ref_type = 'sale' AND ref_id = ?",
          {sale.id}),
      2);
  EXPECT_EQ(
      till_.Int(
          "SELECT COUNT(*) FROM payment WHERE sale_id = ? AND business_date = ? AND customer_id IS NULL",
          {sale.id, today}),
      2);
  EXPECT_EQ(
      till_.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'sale.create' AND entity_id = ? AND "
                "json_extract(after_json, '$.total') = 2200 AND json_extract(after_json, '$.receipt_no') = ?",
                {sale.id, sale.receipt_no}),
      1);
  EXPECT_EQ(till_.Int("SELECT status_code FROM idempotency_key WHERE key = 'sale-key-1'"), 201);

  // A second sale takes the next number; the answer and the stored reply
  // are the sale exactly as it reads back.
  auto next = Sell(OneKg());
  ASSERT_THAT(next, testkit::IsOk());
  EXPECT_EQ(next->sale.receipt_no.substr(7), "0002");
  auto got = till_.svc.Get(sale.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(ToJSON(*got), ToJSON(sale));
  EXPECT_EQ(made->json, httpx::EncodeJSON(ToJSON(*got)));
  EXPECT_EQ(till_.Int("SELECT response_json = ? FROM idempotency_key WHERE key = 'sale-key-1'", {made->json}),
            1);
}

TEST_F(RingUp, RefusalsInTheirOrderLeaveNothingBehind) {
  const std::string gone = till_.Variant(till_.Product("Gone"), "", 1000);
  const std::string gone_unit = till_.Unit(gone, "piece", 1000, 100, true);
  till_.Exec("UPDATE variant SET active = 0 WHERE id = ?", {gone});
  const std::string third = till_.Unit(sugar_, "third", 333, 300, false);

  struct Case {
    const char* name;
    std::function<void(NewSale&)> change;
    const char* code;
    const char* message = nullptr;
  };
  const Case cases[] = {
      {"empty", [](NewSale& s) { s.lines.clear(); }, "empty_cart", "Add at least one item."},
      {"201 lines", [&](NewSale& s) { s.lines.assign(201, L(sugar_, kg_, 1)); }, "too_many_lines",
       "A sale can have at most 200 lines."},
      {"11 payments", [](NewSale& s) { s.payments.assign(11, Pay("cash", 1)); }, "too_many_payments"},
      {"tender below 0", [](NewSale& s) { s.cash_tendered_pesewas = -1; }, "invalid_tender",
       "Cash tendered can't be negative."},
      {"tender too large", [](NewSale& s) { s.cash_tendered_pesewas = 1'000'000'001; }, "invalid_tender",
       "That cash amount is too large."},
      {"qty 0", [](NewSale& s) { s.lines[0].qty_milli = 0; }, "invalid_quantity"},
      {"qty too large", [](NewSale& s) { s.lines[0].qty_milli = 1'000'000'001; }, "invalid_quantity"},
      {"method", [](NewSale& s) { s.payments[0].method = "card"; }, "invalid_method"},
      {"credit without customer", [](NewSale& s) { s.payments[0].method = "credit"; },
       "credit_needs_customer"},
      {"amount 0", [](NewSale& s) { s.payments[0].amount_pesewas = 0; }, "invalid_amount",
       "Each payment must be more than zero."},
      {"ref on cash", [](NewSale& s) { s.payments[0].momo_ref = "X1"; }, "invalid_momo_ref"},
      {"ref of 41", [](NewSale& s) { s.payments = {Pay("momo", 900, std::string(41, 'r'))}; },
       "invalid_momo_ref"},
      {"unknown variant", [](NewSale& s) { s.lines[0].variant_id = "nope"; }, "variant_not_found"},
      {"unit of another item", [&](NewSale& s) { s.lines[0].sell_unit_id = bar_; }, "unit_mismatch"},
      {"inactive", [&](NewSale& s) { s.lines[0] = L(gone, gone_unit, 1000); }, "inactive"},
      // Lines are checked in the cart's order.
      {"inactive, then unknown",
       [&](NewSale& s) {
         s.lines.push_back(L(gone, gone_unit, 1000));
         s.lines.push_back(L("nope", kg_, 1000));
       },
       "inactive"},
      {"unknown, then inactive",
       [&](NewSale& s) {
         s.lines.push_back(L("nope", kg_, 1000));
         s.lines.push_back(L(gone, gone_unit, 1000));
       },
       "variant_not_found"},
      // 1.5 units of 0.333 kg is 0.4995 kg.
      {"too precise", [&](NewSale& s) { s.lines[0] = L(sugar_, third, 1500); }, "too_precise",
       "That quantity can't be split that finely."},
      {"half a piece", [&](NewSale& s) { s.lines[0] = L(soap_, bar_, 500); }, "whole_pieces"},
      {"line discount over the line", [](NewSale& s) { s.lines[0].line_discount_pesewas = 901; },
       "invalid_discount"},
      {"one pesewa off", [](NewSale& s) { s.expected_total_pesewas = 899; }, "price_changed",
       "Prices changed since this cart was built. Please review it."},
      {"payments short", [](NewSale& s) { s.payments[0].amount_pesewas = 899; }, "payment_mismatch"},
      {"tender short", [](NewSale& s) { s.cash_tendered_pesewas = 899; }, "tender_short",
       "Cash tendered is less than the cash due."},
      {"tender on momo", [](NewSale& s) { s = NewSale{s.lines, 0, {Pay("momo", 900)}, 1000, 900, "", ""}; },
       "invalid_tender", "Cash tendered needs a cash payment."},
      {"no stock",
       [&](NewSale& s) { s = NewSale{{L(soap_, bar_, 4000)}, 0, {Pay("cash", 1000)}, 0, 1000, "", ""}; },
       "insufficient_stock", "Soap · Bar: Not enough stock. Only 3 pieces left."},
  };
  for (const Case& c : cases) {
    NewSale s = OneKg();
    c.change(s);
    auto r = Sell(s);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(CodeOf(r), c.code) << c.name;
    if (c.message) {
      EXPECT_EQ(r.error().App()->message, c.message) << c.name;
    }
  }
  ExpectNothingWritten();
  EXPECT_EQ(till_.Int("SELECT on_hand_milli FROM variant WHERE id = ?", {soap_}), 3000);
}

TEST_F(RingUp, AClosedDayRefusesBeforeTheCartIsLookedAt) {
  till_.Exec("INSERT INTO cash_up (id, business_date, status, created_at) VALUES ('c1', ?, 'closed', ?)",
             {cashup::LocalDate(till_.shop.clock.Now()), till_.Now()});
  NewSale empty = OneKg();
  empty.lines.clear();
  EXPECT_THAT(Sell(empty), testkit::HasCode("day_closed"));
  ExpectNothingWritten();
  till_.Exec("UPDATE cash_up SET status = 'open'");
  EXPECT_TRUE(Sell(OneKg()));
}

TEST_F(RingUp, DiscountsWithinEachRolesCap) {
  // 10 kg is 90.00: a manager may take 20% (18.00), a cashier nothing.
  auto sale = [&](std::int64_t line_disc, std::int64_t cart_disc) {
    NewSale s;
    s.lines = {L(sugar_, kg_, 1000, line_disc)};
    s.cart_discount_pesewas = cart_disc;
    if (900 - line_disc - cart_disc > 0) s.payments = {Pay("cash", 900 - line_disc - cart_disc)};
    s.expected_total_pesewas = 900 - line_disc - cart_disc;
    return s;
  };
  struct Case {
    Role role;
    std::int64_t line, cart;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {Role::Manager, 100, 80, nullptr},  // exactly 20%
      {Role::Manager, 100, 81, "That discount is more than your limit of 20%."},
      {Role::Cashier, 0, 0, nullptr},
      {Role::Cashier, 0, 1, "That discount is more than your limit of 0%."},
      {Role::Owner, 400, 500, nullptr},  // no limit: up to the whole sale
  };
  for (const Case& c : cases) {
    auto r = Sell(sale(c.line, c.cart), c.role);
    if (!c.message) {
      EXPECT_TRUE(r) << c.line << "+" << c.cart << ": " << r.error().Text();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_THAT(r, testkit::HasCode("discount_over_cap"));
    EXPECT_EQ(r.error().App()->message, c.message);
  }
  // The owner's new limits hold for the next sale.
  POSSettingsUpdate caps;
  caps.receipt_width = 80;
  caps.discount_caps = CapsUpdate{500, 2500, std::nullopt};
  ASSERT_TRUE(till_.svc.UpdatePOSSettings(till_.As(Role::Owner).id, caps));
  EXPECT_TRUE(Sell(sale(100, 125), Role::Manager));
  EXPECT_THAT(Sell(sale(0, 46), Role::Cashier), testkit::HasCode("discount_over_cap"));
}

TEST_F(RingUp, StockMayGoBelowZeroOnlyWhereTheProductAllowsIt) {
  const std::string open = till_.Variant(till_.Product("Bread", "piece", true), "", 1000, 80);
  const std::string loaf = till_.Unit(open, "loaf", 1000, 300, true);
  NewSale s{{L(open, loaf, 3000)}, 0, {Pay("cash", 900)}, 0, 900, "", ""};
  auto r = Sell(s);
  ASSERT_THAT(r, testkit::IsOk());
  EXPECT_EQ(till_.Int("SELECT on_hand_milli FROM variant WHERE id = ?", {open}), -2000);

  // A cart whose second line fails after the first was booked: all of it
  // rolls back, the receipt number included.
  NewSale two{{L(sugar_, kg_, 1000), L(soap_, bar_, 5000)}, 0, {Pay("cash", 2150)}, 0, 2150, "", ""};
  EXPECT_THAT(Sell(two), testkit::HasCode("insufficient_stock"));
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM stock_movement WHERE variant_id = ?", {sugar_}), 0);
  EXPECT_EQ(till_.Int("SELECT last_no FROM receipt_counter"), 1);
  EXPECT_EQ(till_.Int("SELECT on_hand_milli FROM variant WHERE id = ?", {sugar_}), 10'000);
}

// Each line is checked against the stock the lines before it left, also
// when two lines sell the same variant.
TEST_F(RingUp, AVariantOnTwoLinesIsCheckedAgainstWhatTheFirstLeft) {
  NewSale over{{L(soap_, bar_, 2000), L(soap_, bar_, 2000)}, 0, {Pay("cash", 1000)}, 0, 1000, "", ""};
  auto refused = Sell(over);
  EXPECT_THAT(refused, testkit::HasCode("insufficient_stock"));
  EXPECT_EQ(apperr::testing::MessageOf(refused), "Soap · Bar: Not enough stock. Only 1 piece left.");
  ExpectNothingWritten();

  NewSale fits{{L(soap_, bar_, 2000), L(sugar_, kg_, 1000), L(soap_, bar_, 1000), L(sugar_, half_, 1000)},
               0,
               {Pay("cash", 2110)},
               0,
               2110,
               "",
               ""};
  auto sold = Sell(fits);
  ASSERT_THAT(sold, testkit::IsOk());
  EXPECT_EQ(till_.Int("SELECT on_hand_milli FROM variant WHERE id = ?", {soap_}), 0);
  EXPECT_EQ(till_.Int("SELECT on_hand_milli FROM variant WHERE id = ?", {sugar_}), 8'500);
  EXPECT_EQ(till_.Int("SELECT SUM(qty_milli) FROM stock_movement WHERE variant_id = ?", {soap_}), -3000);
  for (const Line& l : sold->sale.lines)
    EXPECT_EQ(l.cost_pesewas_per_base, l.variant_id == soap_ ? 150 : 700);
}

// Eight tills at once, each key sent by two of them: what each is answered
// is what ringing the same sales up one after another gives. Ten sales fit
// the stock, their receipt numbers run without a gap, a refused sale leaves
// nothing, and both senders of one key get the same answer.
TEST_F(RingUp, EightTillsAtOnceAreAnsweredAsIfOneAfterAnother) {
  constexpr int kKeys = 16;
  struct Answer {
    std::string receipt_no, code;
    bool replayed = false;
  };
  std::vector<Answer> answers(2 * kKeys);
  {
    std::vector<std::jthread> tills;
    for (int t = 0; t < 8; ++t) {
      tills.emplace_back([&, t] {
        for (int i = t; i < 2 * kKeys; i += 8) {
          const std::string key = "till-key-" + std::to_string(i % kKeys);
          auto made =
              till_.svc.Create(key, idem::Hash(kCreateScope, {key}), till_.As(Role::Cashier), OneKg());
          answers[static_cast<std::size_t>(i)] =
              made ? Answer{made->sale.receipt_no, "", made->replayed} : Answer{"", CodeOf(made), false};
        }
      });
    }
  }
  std::set<std::string> numbers;
  int replays = 0;
  for (int k = 0; k < kKeys; ++k) {
    const Answer& a = answers[static_cast<std::size_t>(k)];
    const Answer& b = answers[static_cast<std::size_t>(k + kKeys)];
    EXPECT_EQ(a.receipt_no, b.receipt_no) << k;
    EXPECT_EQ(a.code, b.code) << k;
    if (!a.receipt_no.empty()) {
      EXPECT_NE(a.replayed, b.replayed) << k;
      numbers.insert(a.receipt_no.substr(7));
      replays += a.replayed + b.replayed;
    } else {
      EXPECT_EQ(a.code, "insufficient_stock");
    }
  }
  std::set<std::string> gap_free;
  for (int n = 1; n <= 10; ++n) gap_free.insert((n < 10 ? "000" : "00") + std::to_string(n));
  EXPECT_EQ(numbers, gap_free);
  EXPECT_EQ(replays, 10);
  EXPECT_EQ(till_.Int("SELECT last_no FROM receipt_counter"), 10);
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM sale"), 10);
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM stock_movement"), 10);
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM idempotency_key"), 10);
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'sale.create'"), 10);
  EXPECT_EQ(till_.Int("SELECT on_hand_milli FROM variant WHERE id = ?", {sugar_}), 0);
}

class RingUpHTTP : public RingUp {
 protected:
  Reply Post(const std::string& role, const std::string& body, const std::string& key) {
    httpx::Headers h;
    if (!key.empty()) h.emplace("Idempotency-Key", key);
    return till_.shop.Call(role, "POST", "/api/sales", body, h);
  }
  std::string Body(std::int64_t qty_milli) const {
    return json{{"lines",
                 {{{"variant_id", sugar_},
                   {"sell_unit_id", kg_},
                   {"qty_milli", qty_milli},
                   {"line_discount_pesewas", 0}}}},
                {"cart_discount_pesewas", 0},
                {"payments", {{{"method", "cash"}, {"amount_pesewas", 900 * qty_milli / 1000}}}},
                {"cash_tendered_pesewas", 0},
                {"expected_total_pesewas", 900 * qty_milli / 1000}}
        .dump();
  }
};

TEST_F(RingUpHTTP, ARepeatAnswersTheFirstReply) {
  const std::string key = "3f6c1a2e-8d4b-4c1e-9f00-1234567890ab";
  EXPECT_EQ(Post("owner", Body(1000), "").Code(), "idempotency_key_required");
  EXPECT_EQ(Post("owner", Body(1000), "short").Code(), "idempotency_key_required");
  EXPECT_EQ(Post("owner", R"({"lines":[],"extra":1})", key).Code(), "bad_json");

  // A refused sale keeps no key: the same key may be used again.
  std::string short_stock = Body(11'000);
  EXPECT_EQ(Post("owner", short_stock, key).Code(), "insufficient_stock");
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM idempotency_key"), 0);

  const Reply first = Post("owner", Body(2000), key);
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_FALSE(first.headers.count("Idempotent-Replay"));
  EXPECT_EQ(first.json["lines"][0]["cost_pesewas_per_base"], 700);
  const Reply again = Post("owner", Body(2000), key);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.headers.find("Idempotent-Replay")->second, "true");
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(till_.shop.Call("owner", "GET", "/api/sales/" + first.json["id"].get<std::string>()).body,
            first.body);
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM sale"), 1);
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM stock_movement"), 1);
  EXPECT_EQ(till_.Int("SELECT last_no FROM receipt_counter"), 1);

  // The key with another body (one blank more), or from another user.
  std::string spaced = Body(2000);
  spaced.insert(1, " ");
  EXPECT_EQ(Post("owner", spaced, key).Code(), "idempotency_mismatch");
  EXPECT_EQ(Post("manager", Body(2000), key).Code(), "idempotency_mismatch");
  EXPECT_EQ(till_.Int("SELECT COUNT(*) FROM sale"), 1);
}

TEST_F(RingUpHTTP, CashiersNeverSeeCosts) {
  const Reply mine = Post("cashier", Body(1000), "cashier-key-1");
  ASSERT_EQ(mine.status, 201) << mine.body;
  EXPECT_EQ(mine.body.find("cost"), std::string::npos);
  const Reply replay = Post("cashier", Body(1000), "cashier-key-1");
  EXPECT_EQ(replay.status, 200);
  EXPECT_EQ(replay.body, mine.body);
  const std::string id = mine.json["id"];
  EXPECT_EQ(till_.shop.Call("cashier", "GET", "/api/sales/" + id).body.find("cost"), std::string::npos);
  EXPECT_EQ(till_.shop.Call("manager", "GET", "/api/sales/" + id).json["lines"][0]["cost_pesewas_per_base"],
            700);
}

}  // namespace
}  // namespace tavro::sales
