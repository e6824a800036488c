/*
 * Exercises the POS settings through the HTTP route, and once through the service, to pin down the
 * defaults, the owner's update and its refusals. Each test builds its own till, so it starts from
 * unset settings, and later steps rely on what earlier ones stored. Rows inserted by SQL supply
 * values that the update does not write or would refuse. Audit rows are counted to tell accepted
 * updates from refused ones.
 */
#include <gtest/gtest.h>

#include "sales/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::sales {
namespace {

using nlohmann::json;
using testing::Reply;

TEST(POSSettings, DefaultsThenTheOwnersChange) {
  testing::Till till;
  const Reply fresh = till.shop.Call("cashier", "GET", "/api/pos/settings");
  ASSERT_EQ(fresh.status, 200);
  // Both sides are compared as plain json, where key order does not matter. The manager's default
  // of 2000 is 20%, and the owner's null means no limit.
  EXPECT_EQ(json(fresh.json), json::parse(R"({"shop_name":"","shop_phone":"","receipt_width":80,
      "receipt_footer":"Thank you!","discount_caps":{"cashier":0,"manager":2000,"owner":null},
      "printer":{"configured":false,"auto_print":true}})"));

  const Reply put = till.shop.Call(
      "owner", "PUT", "/api/pos/settings",
      R"({"receipt_width":58,"receipt_footer":"  Come again  ","discount_caps":{"cashier":500,"manager":2500,"owner":null}})");
  ASSERT_EQ(put.status, 200) << put.body;
  // The spaces around the footer are gone, and the update's reply carries no printer part, unlike
  // the GET above.
  EXPECT_EQ(json(put.json), json::parse(R"({"shop_name":"","shop_phone":"","receipt_width":58,
      "receipt_footer":"Come again","discount_caps":{"cashier":500,"manager":2500,"owner":null}})"));
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'settings.pos' AND entity = 'setting' "
                     "AND entity_id IS NULL AND json_extract(before_json, '$.receipt_width') = 80 "
                     "AND json_extract(after_json, '$.receipt_width') = 58"),
            1);

  // A printer set up elsewhere shows in the till's settings.
  till.Exec("INSERT INTO setting (key, value_json, updated_at) VALUES ('printer', ?, ?)",
            {R"({"kind":"network","address":"10.0.0.5:9100","auto_print":false})", till.Now()});
  // Read as a manager, to show that the owner's change holds for other roles.
  const Reply after = till.shop.Call("manager", "GET", "/api/pos/settings");
  EXPECT_EQ(after.json["receipt_footer"], "Come again");
  EXPECT_EQ(after.json["discount_caps"]["manager"], 2500);
  // The exact match also shows that the printer's address stays out of the reply.
  EXPECT_EQ(json(after.json["printer"]), json::parse(R"({"configured":true,"auto_print":false})"));
}

TEST(POSSettings, StoredPartsOverlayTheDefaults) {
  testing::Till till;
  // A role missing from the stored limits keeps its default; null lifts it.
  till.Exec("INSERT INTO setting (key, value_json, updated_at) VALUES ('discount_caps', ?, ?)",
            {R"({"manager":null})", till.Now()});
  // The service is asked directly, because an update with a null manager limit is refused and this
  // state has to come from the inserted row.
  auto s = till.svc.ReadPOSSettings();
  ASSERT_THAT(s, testkit::IsOk());
  EXPECT_EQ(s->discount_caps.cashier, 0);
  EXPECT_EQ(s->discount_caps.manager, std::nullopt);
  EXPECT_EQ(s->receipt_footer, "Thank you!");
}

TEST(POSSettings, Refusals) {
  testing::Till till;
  const std::string footer120(120, 'f');
  const std::string caps = R"("discount_caps":{"cashier":0,"manager":2000,"owner":null})";
  struct Case {
    std::string body;
    const char* code;  // "" passes
    const char* message;
  };
  // The 120-character footer passes although spaces surround it, while one more letter makes 121
  // and fails. Limits of -1 and 10001 lie just outside the range. A manager left out is refused
  // like a null one, and an unknown field such as shop_name rejects the whole body. The third
  // entry must remain the valid one, since the role checks below reuse it by index.
  const Case cases[] = {
      {R"({"receipt_width":72,"receipt_footer":"",)" + caps + "}", "invalid_width",
       "Receipt width must be 58 or 80 mm."},
      {R"({"receipt_footer":"",)" + caps + "}", "invalid_width", "Receipt width must be 58 or 80 mm."},
      {R"({"receipt_width":80,"receipt_footer":"  )" + footer120 + R"(  ",)" + caps + "}", "", ""},
      {R"({"receipt_width":80,"receipt_footer":")" + footer120 + R"(x",)" + caps + "}", "invalid_footer",
       "Receipt footer is too long (120 characters at most)."},
      {R"({"receipt_width":80,"receipt_footer":"","discount_caps":{"cashier":-1,"manager":0,"owner":null}})",
       "invalid_cap", "Discount limits must be between 0% and 100%."},
      {R"({"receipt_width":80,"receipt_footer":"","discount_caps":{"cashier":0,"manager":0,"owner":10001}})",
       "invalid_cap", "Discount limits must be between 0% and 100%."},
      {R"({"receipt_width":80,"receipt_footer":"","discount_caps":{"cashier":null,"manager":0,"owner":0}})",
       "invalid_cap", "Only the owner can have an unlimited discount."},
      {R"({"receipt_width":80,"receipt_footer":"","discount_caps":{"cashier":0,"owner":0}})", "invalid_cap",
       "Only the owner can have an unlimited discount."},
      {R"({"receipt_width":80,"receipt_footer":""})", "invalid_cap",
       "Only the owner can have an unlimited discount."},
      {R"({"receipt_width":80,"receipt_footer":"",)" + caps + R"(,"shop_name":"X"})", "bad_json",
       "The request could not be read."},
  };
  for (const Case& c : cases) {
    const Reply r = till.shop.Call("owner", "PUT", "/api/pos/settings", c.body);
    if (*c.code == '\0') {
      EXPECT_EQ(r.status, 200) << c.body << r.body;
      continue;
    }
    EXPECT_EQ(r.Code(), c.code) << c.body;
    EXPECT_EQ(r.json["error"]["message"], c.message) << c.body;
  }
  // Only the accepted case wrote an audit row; a refused update that still recorded one would
  // raise this count.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM audit_log WHERE action = 'settings.pos'"), 1);

  // The body is the one the owner just had accepted, so the 403 can only come from the role.
  for (const char* role : {"manager", "cashier"}) {
    const Reply r = till.shop.Call(role, "PUT", "/api/pos/settings", cases[2].body);
    EXPECT_EQ(r.status, 403) << role;
    EXPECT_EQ(r.json["error"]["message"], "You don't have permission to do that.");
  }
}

}  // namespace
}  // namespace tavro::sales
