/*
 * Encodes records and compares the whole JSON text, so key order, renamed keys, nulls and left-out
 * members are checked together. The main record is written once with its initial values and once
 * with every member set. The last test passes renamed and kOmitEmpty entries to the decoder, which
 * shares the same field declarations.
 */
#include "httpx/encode.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "httpx/decode.hpp"
#include "httpx/json.hpp"
#include "testkit/result.hpp"

namespace tavro::httpx {
namespace {

enum class Colour { Red, Blue };
// An enum is not an integral type to EncodeValue, so it falls through to this overload, found by
// argument-dependent lookup; it must stay in the namespace of Colour.
std::string_view ToJSON(Colour c) { return c == Colour::Red ? "red" : "blue"; }

struct Item {
  std::string name;
  std::int64_t qty_milli = 0;
  TAVRO_JSON_FIELDS(name, qty_milli);
};

// Holds members that Record lists as its own, which checks that inherited members can be declared.
struct Base {
  std::string id;
  std::string date;
};

// Every kind of entry and member, keys deliberately not in member order.
struct Record : Base {
  bool active = false;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> cost;
  bool reactivated = false;
  Instant at{};
  std::optional<Instant> closed_at;
  Colour colour = Colour::Blue;
  std::vector<Item> items;
  std::optional<Item> first;
  std::vector<std::string> tags;
  nlohmann::ordered_json extra;
  TAVRO_JSON_FIELDS(active, id, (record_date, date), limit, (cost, cost, kOmitEmpty),
                    (reactivated, reactivated, kOmitEmpty), at, closed_at, colour, items, first, tags, extra);
};

TEST(Encode, WritesTheDeclaredKeysInTheirOrder) {
  const Instant at = std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} + std::chrono::hours{3} +
                     std::chrono::milliseconds{500};
  struct Case {
    const char* name;
    Record record;
    const char* want;
  };
  Record full;
  full.id = "r1";
  full.date = "2025-01-02";
  full.active = true;
  // Zero is still a value: the optional is set, so 0 is written and not null.
  full.limit = 0;
  full.cost = -5;
  full.reactivated = true;
  full.at = at;
  full.closed_at = at;
  full.colour = Colour::Red;
  full.items = {{"a<b", 1500}};
  full.first = Item{"x", 0};
  full.tags = {"t"};
  // nlohmann reads a braced list of string-first pairs as an object, so this is {"k":1} and not an
  // array.
  full.extra = {{"k", 1}};
  const Case cases[] = {
      {"empty members: null, or left out under kOmitEmpty; lists stay arrays", Record{},
       R"({"active":false,"id":"","record_date":"","limit":null,"at":"1970-01-01T00:00:00Z",)"
       R"("closed_at":null,"colour":"blue","items":[],"first":null,"tags":[],"extra":null})"},
      {"every member set", full,
       R"({"active":true,"id":"r1","record_date":"2025-01-02","limit":0,"cost":-5,"reactivated":true,)"
       R"("at":"2025-01-02T03:00:00.5Z","closed_at":"2025-01-02T03:00:00.5Z","colour":"red",)"
       R"("items":[{"name":"a\u003cb","qty_milli":1500}],"first":{"name":"x","qty_milli":0},"tags":["t"],)"
       R"("extra":{"k":1}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeJSON(EncodeRecord(c.record)), c.want) << c.name;
}

TEST(Encode, ValuesOutsideRecordsFollowTheSameRules) {
  EXPECT_EQ(EncodeValue(std::optional<std::int64_t>()).dump(), "null");
  EXPECT_EQ(EncodeValue(std::optional<std::int64_t>(3)).dump(), "3");
  EXPECT_EQ(EncodeValue(std::vector<Item>{}).dump(), "[]");
}

// A renamed entry decodes under its key, and the reply's option changes
// nothing there.
TEST(Encode, RenamedEntriesDecodeUnderTheirKey) {
  struct Body {
    std::string date;
    bool flag = false;
    TAVRO_JSON_FIELDS((record_date, date), (flag, flag, kOmitEmpty));
  };
  // DecodeRecord looks only at an entry's key and member, so kOmitEmpty has no effect on reading.
  auto got = DecodeBytes<Body>(R"({"record_date":"2025-01-02","flag":true})");
  ASSERT_THAT(got, testkit::IsOk());
  EXPECT_EQ(got->date, "2025-01-02");
  EXPECT_TRUE(got->flag);
  EXPECT_FALSE(DecodeBytes<Body>(R"({"date":"2025-01-02"})"));
}

}  // namespace
}  // namespace tavro::httpx
