/*
 * Checks held carts both through the HTTP routes and on the service directly, each test with a
 * shop of its own. The first test follows one cart from holding to taking, the next two cover who
 * may take a cart and where the limits lie. The last one tries the raw JSON member search by
 * itself, since keeping a payload as it was written depends on it.
 */
#include <gtest/gtest.h>

#include "sales/fixture_test.hpp"
#include "sales/internal.hpp"
#include "testkit/result.hpp"

namespace tavro::sales {
namespace {

using nlohmann::json;
using testing::Reply;

// The label is escaped by the JSON library, but the payload is pasted in as given, so a test
// controls its exact spelling and can send broken JSON too.
std::string HoldBody(const std::string& label, const std::string& payload) {
  return R"({"label":)" + json(label).dump() + R"(,"payload":)" + payload + "}";
}

TEST(HeldCarts, HoldListAndTakeOnce) {
  testing::Till till;
  // The payload comes back byte for byte, number spellings included.
  const std::string payload = R"({"lines":[{"q":1.50,"big":123456789012345678901234}],"note":"a<b"})";
  const Reply held = till.shop.Call("cashier", "POST", "/api/held-carts", HoldBody("  Table 4 ", payload));
  ASSERT_EQ(held.status, 201) << held.body;
  EXPECT_EQ(held.json["label"], "Table 4");
  EXPECT_EQ(held.json["cashier_name"], "Staff cashier");
  // A trip through a JSON parser would turn 1.50 into 1.5 and make the 24-digit number a rounded
  // floating-point value. Finding both unchanged shows the payload was never re-encoded from a
  // tree.
  EXPECT_NE(held.body.find(R"("lines":[{"q":1.50,"big":123456789012345678901234}])"), std::string::npos)
      << held.body;
  // The less-than sign leaves as an escape, which is another spelling of the same string value.
  EXPECT_NE(held.body.find(R"("note":"a\u003cb")"), std::string::npos) << held.body;
  const std::string id = held.json["id"];
  // Held second and by another user, so it must be the later entry in the manager's list and
  // absent from the cashier's.
  ASSERT_EQ(till.shop.Call("owner", "POST", "/api/held-carts", HoldBody("", "{}")).status, 201);

  // A cashier sees their own; a manager sees all, oldest first, with names.
  const Reply mine = till.shop.Call("cashier", "GET", "/api/held-carts");
  ASSERT_EQ(mine.json.size(), 1u) << mine.body;
  const Reply all = till.shop.Call("manager", "GET", "/api/held-carts");
  ASSERT_EQ(all.json.size(), 2u);
  EXPECT_EQ(all.json[0]["id"], id);
  EXPECT_EQ(all.json[1]["cashier_name"], "Staff owner");
  EXPECT_EQ(json(all.json[1]["payload"]), json::object());

  const Reply taken = till.shop.Call("cashier", "POST", "/api/held-carts/" + id + "/take");
  ASSERT_EQ(taken.status, 200) << taken.body;
  // Taking answers with the same bytes as holding did, the creation time included.
  EXPECT_EQ(taken.body, held.body);
  const Reply again = till.shop.Call("cashier", "POST", "/api/held-carts/" + id + "/take");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.Code(), "held_cart_not_found");
  // With nothing held the list is an empty array, not null.
  EXPECT_EQ(json(till.shop.Call("cashier", "GET", "/api/held-carts").json), json::array());
  // Holding and taking are not audited.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM audit_log WHERE entity = 'held_cart'"), 0);
}

TEST(HeldCarts, AnotherCashiersCartIsMissingButAManagerMayTakeIt) {
  testing::Till till;
  // The shop signs in one cashier only, so a second one is created to own the cart.
  auto other = till.shop.staff.CreateUser("", "Esi", "cashier", "1357");
  ASSERT_THAT(other, testkit::IsOk());
  auto cart = till.svc.Hold("", "{}", *other);
  ASSERT_THAT(cart, testkit::IsOk());
  // The code is the one a cart already taken gives, so the answer does not tell a cashier that the
  // cart exists.
  EXPECT_EQ(testing::CodeOf(till.svc.TakeHeld(cart->id, till.As(users::Role::Cashier))),
            "held_cart_not_found");
  auto taken = till.svc.TakeHeld(cart->id, till.As(users::Role::Manager));
  ASSERT_THAT(taken, testkit::IsOk());
  EXPECT_EQ(taken->cashier_name, "Esi");
  // The list is read as the owner, who sees every cart, so an empty result means the cart is gone
  // for everybody.
  EXPECT_TRUE(till.svc.ListHeld(till.As(users::Role::Owner))->empty());
}

TEST(HeldCarts, Limits) {
  testing::Till till;
  const users::User cashier = till.As(users::Role::Cashier);
  // A payload of exactly 65,536 bytes: {"x":"..."} padded out.
  const std::string exact = R"({"x":")" + std::string(65'536 - 8, 'a') + R"("})";
  // The wrapping takes 8 bytes, 6 before the padding and 2 after it, so 65,528 letters make
  // exactly 65,536. The second case below has one letter more and goes over.
  ASSERT_EQ(exact.size(), 65'536u);
  struct Case {
    std::string label, payload;
    const char* code;
  };
  // The label of 60 letters between spaces passes because it is trimmed before being measured; 61
  // letters do not.
  const Case cases[] = {
      {"", exact, "ok"},
      {"", R"({"x":")" + std::string(65'536 - 7, 'a') + R"("})", "cart_too_large"},
      {std::string(60, 'l'), "{}", "ok"},
      {" " + std::string(60, 'l') + " ", "{}", "ok"},
      {std::string(61, 'l'), "{}", "label_too_long"},
      {"", "[1,2]", "invalid_cart"},
      {"", R"("cart")", "invalid_cart"},
      {"", "", "invalid_cart"},
      {"", "null", "invalid_cart"},
      {"", "{", "invalid_cart"},
  };
  for (const Case& c : cases) {
    auto r = till.svc.Hold(c.label, c.payload, cashier);
    EXPECT_EQ(testing::CodeOf(r), c.code) << c.label << " " << c.payload.substr(0, 20);
  }
  // Three of the cases above succeed, and the refused ones must have left nothing behind.
  EXPECT_EQ(till.svc.ListHeld(cashier)->size(), 3u);

  // Twenty per user; another user still may; one taken frees a place.
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(till.svc.Hold("", "{}", cashier));
  auto full = till.svc.Hold("", "{}", cashier);
  ASSERT_EQ(testing::CodeOf(full), "too_many_held");
  EXPECT_EQ(full.error().App()->message, "You can hold at most 20 carts. Resume or clear one first.");
  EXPECT_TRUE(till.svc.Hold("", "{}", till.As(users::Role::Manager)));
  // Takes the cashier's oldest cart, which brings the count down to 19 and lets one more in.
  ASSERT_TRUE(till.svc.TakeHeld(till.svc.ListHeld(cashier)->front().id, cashier));
  EXPECT_TRUE(till.svc.Hold("", "{}", cashier));

  // Over HTTP: a missing payload and a key the body does not have.
  EXPECT_EQ(till.shop.Call("cashier", "POST", "/api/held-carts", R"({"label":"x"})").Code(), "invalid_cart");
  // Here the payload is fine, but the unknown key makes the decoder refuse the body before the
  // cart rules are looked at.
  EXPECT_EQ(
      till.shop.Call("cashier", "POST", "/api/held-carts", R"({"label":"x","payload":{},"extra":1})").Code(),
      "bad_json");
}

TEST(RawMember, FindsTheTextOfOneMember) {
  // In turn: a closing brace inside a string, white space around every token, an escaped quote in
  // another key whose value is the word payload, a key spelled with an escape, and a repeated key
  // where the last one wins.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"label":"x","payload":{"a":[1,{"b":"}"}]}})", R"({"a":[1,{"b":"}"}]})"},
      {R"( { "payload" : [ 1 , 2 ] , "label" : "" } )", "[ 1 , 2 ]"},
      {R"({"la\"bel":"payload","payload":-1.5e3})", "-1.5e3"},
      {R"({"p\u0061yload":true})", "true"},
      {R"({"payload":1,"payload":"last"})", R"("last")"},
  };
  for (const auto& [doc, want] : cases) {
    auto got = RawMember(doc, "payload");
    ASSERT_TRUE(got) << doc;
    EXPECT_EQ(*got, want) << doc;
  }
  // The word appears only as a value, which must not count as a member of that name.
  EXPECT_FALSE(RawMember(R"({"label":"payload"})", "payload"));
}

}  // namespace
}  // namespace tavro::sales
