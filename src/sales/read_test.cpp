/*
 * Rings up sales through the service, then reads them back over the HTTP routes and from the
 * service itself, with some rows changed by SQL in between. The fixture tests cover who may see
 * which sales, the whole record with its nulls, and the receipt; the last test builds a sale in
 * memory to pin its JSON text. Business dates come from the till's clock, so the order of selling,
 * backdating and advancing it matters.
 */
#include <gtest/gtest.h>

#include "cashup/cashup.hpp"
#include "httpx/json.hpp"
#include "sales/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::sales {
namespace {

using nlohmann::json;
using testing::CodeOf;
using testing::Reply;
using users::Role;

// Each test gets its own till_ with one product, so sales, print jobs and settings don't carry
// over from one test to the next.
class Reads : public ::testing::Test {
 protected:
  Reads() {
    const std::string rice = till_.Product("Rice", "kg");
    rice_ = till_.Variant(rice, "Jasmine", 100'000, 500);
    bag_ = till_.Unit(rice_, "bag", 1000, 1000, true);
  }
  // 2.5 bags, part cash and part MoMo.
  Sale Sell(Role role) {
    // 2500 thousandths of a bag at 1000 pesewas is 2500, the expected total, and 1500 cash plus
    // 1000 MoMo pays it exactly. The 2000 tendered covers the cash part alone.
    NewSale s;
    s.lines = {NewLine{rice_, bag_, 2500, 0}};
    s.payments = {NewPayment{"cash", 1500, ""}, NewPayment{"momo", 1000, "MP-9"}};
    s.cash_tendered_pesewas = 2000;
    s.expected_total_pesewas = 2500;
    // The counter gives each sale its own key; with a repeated one Create would answer the stored
    // reply of the first sale instead of ringing up another.
    const std::string key = "read-key-" + std::to_string(++keys_);
    auto r = till_.svc.Create(key, key, till_.As(role), s);
    EXPECT_THAT(r, testkit::IsOk());
    // EXPECT_THAT doesn't stop the helper, so a failed sale gives back an empty one rather than
    // reading a value that isn't there.
    return r ? r->sale : Sale{};
  }

  testing::Till till_;
  std::string rice_, bag_;
  int keys_ = 0;
};

TEST_F(Reads, ACashierSeesOnlyTodaysOwnSalesWhateverTheQueryAsks) {
  const Sale own = Sell(Role::Cashier);
  const Sale other = Sell(Role::Manager);
  // Those two were rung up three days ago.
  const std::string first_day = "2025-12-29";
  // With no WHERE this moves every sale made so far, which is why the later two are rung up after
  // it.
  till_.Exec("UPDATE sale SET business_date = ?", {first_day});
  till_.shop.clock.Advance(std::chrono::seconds(1));
  const Sale later_own = Sell(Role::Cashier);
  const Sale later_other = Sell(Role::Owner);
  const std::string today = cashup::LocalDate(till_.shop.clock.Now());
  // Guards the test itself: if both dates were equal, the date filters below would prove nothing.
  ASSERT_NE(first_day, today);

  // The cashier asks for another day and another person's sales. Both parameters are ignored
  // rather than refused: the answer is 200 with the cashier's own sale of today.
  const Reply mine = till_.shop.Call(
      "cashier", "GET", "/api/sales?date=" + first_day + "&cashier_id=" + till_.As(Role::Manager).id);
  ASSERT_EQ(mine.status, 200) << mine.body;
  ASSERT_EQ(mine.json.size(), 1u) << mine.body;
  EXPECT_EQ(mine.json[0]["id"], later_own.id);
  // Counts lines, not quantity: one line of 2.5 bags is 1.
  EXPECT_EQ(mine.json[0]["item_count"], 1);
  EXPECT_EQ(mine.json[0]["cashier_name"], "Staff cashier");
  EXPECT_EQ(mine.json[0]["customer_name"], nullptr);
  EXPECT_EQ(mine.json[0]["total_pesewas"], 2500);

  // Managers choose: today by default, newest first; another day; one cashier.
  const Reply all = till_.shop.Call("manager", "GET", "/api/sales");
  ASSERT_EQ(all.json.size(), 2u);
  EXPECT_EQ(all.json[0]["id"], later_other.id);
  EXPECT_EQ(all.json[1]["id"], later_own.id);
  const Reply then = till_.shop.Call("manager", "GET", "/api/sales?date=" + first_day);
  ASSERT_EQ(then.json.size(), 2u);
  EXPECT_EQ(then.json[0]["id"], other.id);
  const Reply one = till_.shop.Call(
      "owner", "GET", "/api/sales?date=" + first_day + "&cashier_id=" + till_.As(Role::Cashier).id);
  ASSERT_EQ(one.json.size(), 1u);
  EXPECT_EQ(one.json[0]["id"], own.id);
  // The first has the right shape but names no real day, the second lacks digits and the third
  // carries a time.
  for (const char* bad : {"2026-02-30", "26-3-5", "2026-03-05T00:00"}) {
    EXPECT_EQ(till_.shop.Call("owner", "GET", std::string("/api/sales?date=") + bad).Code(), "invalid_date")
        << bad;
  }
  // A valid day without sales is an empty array, not an error.
  EXPECT_EQ(json(till_.shop.Call("owner", "GET", "/api/sales?date=2000-01-01").json), json::array());

  // A cashier reads their own sales of any day, never another's.
  EXPECT_EQ(till_.shop.Call("cashier", "GET", "/api/sales/" + own.id).status, 200);
  // The reply is the same 404 as for an id that doesn't exist, so a cashier can't tell that the
  // sale is there.
  for (const std::string suffix : {"", "/receipt", "/print"}) {
    const Reply r =
        till_.shop.Call("cashier", suffix == "/print" ? "POST" : "GET", "/api/sales/" + other.id + suffix);
    EXPECT_EQ(r.status, 404) << suffix;
    EXPECT_EQ(r.Code(), "sale_not_found") << suffix;
  }
  // The refused print must not have reached the printer.
  EXPECT_TRUE(till_.printer.Jobs().empty());
  EXPECT_EQ(till_.shop.Call("owner", "GET", "/api/sales/nope").Code(), "sale_not_found");
}

TEST_F(Reads, ASaleReadsWholeWithNullsWhereNothingHappened) {
  const Sale s = Sell(Role::Owner);
  const Reply r = till_.shop.Call("owner", "GET", "/api/sales/" + s.id);
  ASSERT_EQ(r.status, 200);
  for (const char* key : {"customer_id", "customer_name", "voided_at", "voided_by_name", "void_reason"}) {
    EXPECT_TRUE(r.json[key].is_null()) << key;
  }
  EXPECT_EQ(json(r.json["refunds"]), json::array());
  // This key is left out of an ordinary sale altogether, unlike the customer and void keys above,
  // which are present as null.
  EXPECT_FALSE(r.json.contains("reactivated"));
  EXPECT_EQ(r.json["payments"][1]["momo_ref"], "MP-9");
  EXPECT_EQ(r.json["payments"][0]["momo_ref"], nullptr);
  EXPECT_EQ(r.json["created_at"], "2026-01-01T00:00:00Z");

  // A voided sale with a refund reads back with them (the void itself is
  // another operation's; here its rows are written by hand).
  till_.Exec(
      "UPDATE sale SET status = 'voided', voided_by = ?, voided_at = ?, void_reason = 'wrong item' "
      "WHERE id = ?",
      {till_.As(Role::Manager).id, till_.Now(), s.id});
  // Refunds are rows of their own, so changing the status alone would read back a voided sale with
  // an empty refund list.
  till_.Exec(
      "INSERT INTO refund (id, sale_id, method, amount_pesewas, business_date, created_at, created_by) "
      "VALUES ('r1', ?, 'cash', 1400, ?, ?, ?)",
      {s.id, s.business_date, till_.Now(), till_.As(Role::Manager).id});
  auto voided = till_.svc.Get(s.id);
  ASSERT_THAT(voided, testkit::IsOk());
  EXPECT_EQ(voided->voided_by_name, "Staff manager");
  EXPECT_EQ(voided->void_reason, "wrong item");
  ASSERT_EQ(voided->refunds.size(), 1u);
  EXPECT_EQ(voided->refunds[0].created_by_name, "Staff manager");
  auto receipt = till_.svc.ReceiptFor(s.id);
  ASSERT_TRUE(receipt);
  EXPECT_NE(receipt->text.find("VOID"), std::string::npos) << receipt->text;
}

TEST_F(Reads, TheReceiptTextAndItsPrint) {
  // value_json holds JSON text, so the name is stored with its own double quotes; the doubled
  // apostrophe is SQL's escape for the single one in the name.
  till_.Exec(
      "INSERT INTO setting (key, value_json, updated_at) VALUES ('shop_name', '\"Ama''s Shop\"', ?), "
      "('receipt_width', '58', ?)",
      {till_.Now(), till_.Now()});
  const Sale s = Sell(Role::Cashier);
  const Reply r = till_.shop.Call("cashier", "GET", "/api/sales/" + s.id + "/receipt");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["width_mm"], 58);
  const std::string text = r.json["text"];
  for (const char* part : {"Ama's Shop", "Rice · Jasmine", "2.5 bag", s.receipt_no.c_str(), "Staff cashier",
                           "Thank you!", "MP-9"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  const Reply printed = till_.shop.Call("cashier", "POST", "/api/sales/" + s.id + "/print");
  ASSERT_EQ(printed.status, 200) << printed.body;
  EXPECT_EQ(json(printed.json), json::parse(R"({"printed":true})"));
  ASSERT_EQ(till_.printer.Jobs().size(), 1u);
  // The printer gets exactly the text the receipt route answered.
  EXPECT_EQ(till_.printer.Jobs()[0], text);

  // A printer failure is answered as it comes.
  till_.printer.FailWith(apperr::Conflict("printer_not_configured", "No receipt printer is set up."));
  EXPECT_EQ(till_.shop.Call("owner", "POST", "/api/sales/" + s.id + "/print").Code(),
            "printer_not_configured");
  // Still the one job from before: the failed print adds none.
  EXPECT_EQ(till_.printer.Jobs().size(), 1u);
}

// The sale as the API writes it, byte for byte (these bytes are also kept
// as the reply a repeated request gets): keys in their order, texts that
// must be escaped, bytes that are not UTF-8, nulls, a line without its cost
// and the keys only a void that reactivated a customer adds.
TEST(SaleText, IsWrittenByteForByte) {
  Sale s;
  s.id = "s-1";
  s.receipt_no = "261216-0001";
  s.business_date = "2026-12-16";
  s.cashier_id = "u-1";
  s.cashier_name = "Ama \"A\" <Boateng> & co";
  s.customer_id = "c-1";
  s.customer_name = std::string("Kofi\xE2\x80\xA8") + "Mensah\x01";
  s.status = "voided";
  s.subtotal_pesewas = 12345;
  s.line_discount_pesewas = 5;
  s.cart_discount_pesewas = 40;
  s.total_pesewas = 12300;
  s.tendered_pesewas = 20000;
  s.change_pesewas = 7700;
  // Microseconds show as six decimals, while the whole seconds of voided_at are written with no
  // fraction. The second time is 800 seconds after midnight, hence 00:13:20.
  s.created_at = Instant(std::chrono::microseconds(1'797'379'200'123'456));
  s.voided_at = Instant(std::chrono::seconds(1'797'380'000));
  s.voided_by_name = "Élan · Manager";
  // The lone FF byte is not valid UTF-8 and comes out as the replacement character, so the reply
  // stays valid JSON.
  s.void_reason = "bad \xff byte\\ and\ttab";
  s.lines = {Line{"l-1", 1, "v-1", "su-1", "Rice · Jasmine", "bag", 50'000, 2500, 125'000, 100, 5, 245, 60},
             Line{"l-2", 2, "v-2", "su-2", "Oil</script>", "litre", 1000, 1000, 1000, 12100, 0, 12100,
                  std::nullopt}};
  s.payments = {Payment{"p-1", "cash", 10'000, std::nullopt}, Payment{"p-2", "momo", 2300, "MP-9"}};
  s.refunds = {Refund{"r-1", "cash", 100, "2026-12-16T10:00:00Z", "Owner"}};
  s.reactivated = true;
  s.customer_balance_pesewas = -250;
  const std::string want =
      R"J({"id":"s-1","receipt_no":"261216-0001","business_date":"2026-12-16","cashier_id":"u-1","cashier_name":"Ama \"A\" \u003cBoateng\u003e \u0026 co","customer_id":"c-1","customer_name":"Kofi\u2028Mensah\u0001","status":"voided","subtotal_pesewas":12345,"line_discount_pesewas":5,"cart_discount_pesewas":40,"total_pesewas":12300,"tendered_pesewas":20000,"change_pesewas":7700,"created_at":"2026-12-16T00:00:00.123456Z","voided_at":"2026-12-16T00:13:20Z","voided_by_name":"Élan · Manager","void_reason":"bad � byte\\ and\ttab","lines":[{"id":"l-1","line_no":1,"variant_id":"v-1","sell_unit_id":"su-1","item_label":"Rice · Jasmine","unit_name":"bag","factor_milli":50000,"qty_milli_in_unit":2500,"base_qty_milli":125000,"unit_price_pesewas":100,"line_discount_pesewas":5,"line_total_pesewas":245,"cost_pesewas_per_base":60},{"id":"l-2","line_no":2,"variant_id":"v-2","sell_unit_id":"su-2","item_label":"Oil\u003c/script\u003e","unit_name":"litre","factor_milli":1000,"qty_milli_in_unit":1000,"base_qty_milli":1000,"unit_price_pesewas":12100,"line_discount_pesewas":0,"line_total_pesewas":12100}],"payments":[{"id":"p-1","method":"cash","amount_pesewas":10000,"momo_ref":null},{"id":"p-2","method":"momo","amount_pesewas":2300,"momo_ref":"MP-9"}],"refunds":[{"id":"r-1","method":"cash","amount_pesewas":100,"created_at":"2026-12-16T10:00:00Z","created_by_name":"Owner"}],"reactivated":true,"customer_balance_pesewas":-250})J";
  // Two paths write the same sale and both must give these bytes, so a change to one that the
  // other lacks fails here.
  EXPECT_EQ(EncodeSale(s), want);
  EXPECT_EQ(httpx::EncodeJSON(ToJSON(s)), want);
  // customer_balance_pesewas keeps its -250, yet neither key is written below: the flag decides
  // for both.
  s.reactivated = false;
  s.customer_id.reset();
  s.customer_name.reset();
  s.voided_at.reset();
  s.voided_by_name.reset();
  s.void_reason.reset();
  s.lines.clear();
  s.payments.clear();
  s.refunds.clear();
  EXPECT_EQ(
      EncodeSale(s),
      R"J({"id":"s-1","receipt_no":"261216-0001","business_date":"2026-12-16","cashier_id":"u-1","cashier_name":"Ama \"A\" \u003cBoateng\u003e \u0026 co","customer_id":null,"customer_name":null,"status":"voided","subtotal_pesewas":12345,"line_discount_pesewas":5,"cart_discount_pesewas":40,"total_pesewas":12300,"tendered_pesewas":20000,"change_pesewas":7700,"created_at":"2026-12-16T00:00:00.123456Z","voided_at":null,"voided_by_name":null,"void_reason":null,"lines":[],"payments":[],"refunds":[]})J");
}

}  // namespace
}  // namespace tavro::sales
