/*
 * Runs the strict decoder over small records declared here, with one table of bodies that must
 * decode and one of bodies that must fail with the same error. In the first table each body comes
 * with a check on the decoded record. The main record starts several members at distinctive
 * values, so a check can tell a member that was left alone from one that was written. Separate
 * tests cover a key that differs from its member name and the cut at the body limit.
 */
#include "httpx/decode.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tavro::httpx {
namespace {

struct Line {
  std::string variant_id;
  std::int64_t qty_milli = 0;
  TAVRO_JSON_FIELDS(variant_id, qty_milli);
};

struct Sale {
  std::string note = "keep";
  std::int64_t total_pesewas = 7;
  // Narrower than the 64-bit fields: 2147483648 parses well but does not fit a 32-bit int, so the
  // range check refuses it.
  int width = 80;
  bool credit = false;
  std::optional<std::string> customer_id = "preset";
  std::vector<Line> lines;
  std::vector<std::int64_t> ids;
  std::optional<Line> first;
  // Starts as discarded so that an absent key (still discarded) differs from an explicit null
  // (is_null).
  nlohmann::ordered_json extra = nlohmann::ordered_json::value_t::discarded;
  TAVRO_JSON_FIELDS(note, total_pesewas, width, credit, customer_id, lines, ids, first, extra);
};

// The key is a C++ keyword and cannot be a member name, so the field list is written by hand
// instead of through the macro.
struct Renamed {
  bool is_default = false;
  auto TavroJSONFields() const {
    using Self = Renamed;
    return std::make_tuple(Field("default", &Self::is_default));
  }
};

// Nested(2) is "[[]]". Inside the outer object, 511 arrays reach the limit of 512 exactly, and one
// more is refused.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Decode, Accepts) {
  struct Case {
    const char* name;
    std::string body;
    std::function<void(const Sale&)> check;
  } cases[] = {
      {"empty object keeps every default", "{}",
       [](const Sale& s) {
         EXPECT_EQ(s.note, "keep");
         EXPECT_EQ(s.total_pesewas, 7);
         EXPECT_EQ(s.customer_id, "preset");
         EXPECT_TRUE(s.extra.is_discarded());
       }},
      {"text after the first value is not read", R"({"total_pesewas":1} trailing {"nonsense)",
       [](const Sale& s) { EXPECT_EQ(s.total_pesewas, 1); }},
      {"64-bit extremes are exact", R"({"total_pesewas":9223372036854775807,"ids":[-9223372036854775808,0]})",
       [](const Sale& s) {
         // A number without a minus sign parses as unsigned, so this maximum takes the unsigned
         // branch of DecodeInteger and the minimum below takes the signed one.
         EXPECT_EQ(s.total_pesewas, std::numeric_limits<std::int64_t>::max());
         EXPECT_EQ(s.ids, (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), 0}));
       }},
      {"null is absent, empties optionals, sets free-form to null",
       R"({"note":null,"total_pesewas":null,"customer_id":null,"lines":null,"extra":null})",
       [](const Sale& s) {
         EXPECT_EQ(s.note, "keep");
         EXPECT_EQ(s.total_pesewas, 7);
         // The optional branch handles null before the general rule that skips it, so "preset" is
         // cleared while note keeps its value.
         EXPECT_EQ(s.customer_id, std::nullopt);
         EXPECT_TRUE(s.lines.empty());
         EXPECT_TRUE(s.extra.is_null());
       }},
      {"nested records, lists and free-form values",
       R"({"lines":[{"variant_id":"v1","qty_milli":1500},{"variant_id":"v2"}],"first":{"qty_milli":2},)"
       R"("credit":true,"width":58,"customer_id":"c1","extra":{"z":1,"a":[true,1.5]}})",
       [](const Sale& s) {
         ASSERT_EQ(s.lines.size(), 2u);
         EXPECT_EQ(s.lines[0].variant_id, "v1");
         EXPECT_EQ(s.lines[0].qty_milli, 1500);
         // The second line omits the key, so the element made by emplace_back keeps its initial 0.
         EXPECT_EQ(s.lines[1].qty_milli, 0);
         ASSERT_TRUE(s.first);
         EXPECT_EQ(s.first->qty_milli, 2);
         EXPECT_TRUE(s.credit);
         EXPECT_EQ(s.width, 58);
         EXPECT_EQ(s.customer_id, "c1");
         // ordered_json keeps z before a, as sent; nlohmann::json would sort the keys.
         EXPECT_EQ(s.extra.dump(), R"({"z":1,"a":[true,1.5]})");
       }},
      {"well-formed UTF-8 is kept as sent, ill-formed bytes after the value are not read",
       "{\"note\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"} \xFF",
       [](const Sale& s) { EXPECT_EQ(s.note, "caf\xC3\xA9 \xF0\x9F\x98\x80"); }},
      {"equal keys in different objects",
       R"({"first":{"qty_milli":1},"lines":[{"qty_milli":2},{"qty_milli":3}]})",
       [](const Sale& s) { EXPECT_EQ(s.lines.size(), 2u); }},
      {"the deepest nesting allowed", R"({"extra":)" + Nested(kMaxJSONDepth - 1) + "}",
       [](const Sale& s) { EXPECT_TRUE(s.extra.is_array()); }},
  };
  for (const Case& c : cases) {
    auto got = DecodeBytes<Sale>(c.body);
    ASSERT_TRUE(got) << c.name;
    c.check(*got);
  }
}

TEST(Decode, RefusesWithBadJSON) {
  // A bare null is refused although a null member is skipped: for a record, DecodeBytes demands an
  // object before it decodes anything.
  const std::string cases[] = {
      "",
      "  \n",
      "{",
      R"({"note":"unterminated)",
      R"({"unknown":1})",
      R"({"Note":"letter case matters"})",
      R"({"total_pesewas":1.5})",
      R"({"total_pesewas":1.0})",
      R"({"total_pesewas":1e3})",
      R"({"total_pesewas":9223372036854775808})",
      R"({"total_pesewas":-9223372036854775809})",
      R"({"total_pesewas":"5"})",
      R"({"width":2147483648})",
      R"({"note":5})",
      R"({"credit":"true"})",
      R"({"credit":1})",
      R"({"customer_id":false})",
      R"({"lines":{}})",
      R"({"lines":[{"variant_id":"v","nope":2}]})",
      R"({"ids":[1,2.5]})",
      R"({"first":[]})",
      "null",
      "[]",
      R"("text")",
      R"({"extra":)" + Nested(kMaxJSONDepth) + "}",
      // Ill-formed UTF-8: a bad byte, a lone continuation, an overlong form,
      // a surrogate, a value past U+10FFFF, a cut sequence.
      "{\"note\":\"caf\xFF\"}",
      "{\"note\":\"\x80\"}",
      "{\"note\":\"\xC0\xAF\"}",
      "{\"note\":\"\xED\xA0\x80\"}",
      "{\"note\":\"\xF4\x90\x80\x80\"}",
      "{\"note\":\"\xE2\x82\"}",
      "{\"caf\xFF\":1}",
      // The same key twice, at the top, nested, and inside a free-form value.
      R"({"note":"a","note":"b"})",
      R"({"lines":[{"qty_milli":1,"qty_milli":2}]})",
      R"({"extra":{"z":1,"z":1}})",
  };
  for (const std::string& body : cases) {
    auto got = DecodeBytes<Sale>(body);
    ASSERT_FALSE(got) << body;
    const apperr::Error* app = got.error().App();
    ASSERT_NE(app, nullptr) << body;
    EXPECT_EQ(app->code, "bad_json") << body;
    // Code and message are the same for every case, so the reply does not reveal which rule was
    // broken.
    EXPECT_EQ(app->message, "The request could not be read.") << body;
  }
}

TEST(Decode, HandWrittenKeys) {
  auto got = DecodeBytes<Renamed>(R"({"default":true})");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->is_default);
  // Only the declared key is compared, so the member name counts as an unknown key.
  EXPECT_FALSE(DecodeBytes<Renamed>(R"({"is_default":true})"));
}

TEST(DecodeJSON, ReadsAtMostOneMebibyte) {
  Request r;
  // The cut at 1 MiB removes only blanks here, since the object ends long before it.
  r.body = R"({"note":"short"})" + std::string(2 << 20, ' ');
  auto ok = DecodeJSON<Sale>(r);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->note, "short");

  // The opening takes 9 bytes, so the cut leaves 1048567 x's and no closing quote: the value is
  // unterminated.
  r.body = R"({"note":")" + std::string(kMaxJSONBody, 'x') + R"("})";
  EXPECT_FALSE(DecodeJSON<Sale>(r));
}

}  // namespace
}  // namespace tavro::httpx
