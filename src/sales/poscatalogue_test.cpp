/*
 * Drives the till's catalogue over its HTTP route, and in one test directly through
 * Service::Catalogue, to check what is listed, in which order, under which tag and for how long an
 * answer is kept. Each test fills a Till of its own and then reads; the later tests alternate
 * writes with reads, since a kept answer is only re-examined when the next read compares data
 * versions. The in-memory sort is measured against SQLite's own ORDER BY, the tag against
 * libsodium's SHA-256, and reused buffers against a Service that has no cache.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>

#include "sales/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::sales {
namespace {

using nlohmann::json;
using testing::Reply;

// Three items must come back: Cola, then sugar's Brown and white. The other variants set up here
// exist to be left out, and one that slipped through would shift the indexes used below: "Aardvark
// chow" would sort first, "No units" between Brown and white.
TEST(POSCatalogue, ListsWhatCanBeSold) {
  testing::Till till;
  const std::string cat = id::New(), old_cat = id::New();
  till.Exec("INSERT INTO category (id, name, created_at) VALUES (?, 'Drinks', ?)", {cat, till.Now()});
  till.Exec("INSERT INTO category (id, name, active, created_at) VALUES (?, 'Old', 0, ?)",
            {old_cat, till.Now()});

  // The category is inactive, and the LEFT JOIN matches active ones only, so sugar stays listed
  // with an empty category_name instead of disappearing.
  const std::string sugar = till.Product("sugar", "kg", false, old_cat);
  const std::string brown = till.Variant(sugar, "Brown", 5000, 0, 5000);  // at its level: low
  // The units go in as bag, kg, half, so neither insertion order nor size alone gives the expected
  // list: kg leads as the default, then half (500) comes before bag (50,000).
  till.Unit(brown, "bag", 50'000, 40'000, false);
  till.Unit(brown, "kg", 1000, 900, true);
  till.Unit(brown, "half", 500, 460, false);
  // At 250 this would sort straight after the default, so the exact list of names below fails if
  // inactive units are read.
  till.Unit(brown, "gone", 250, 1, false);
  till.Exec("UPDATE sell_unit SET active = 0 WHERE name = 'gone'");
  // On hand 6000 is above the level of 5000, so low is false; Brown, at 5000 of 5000, shows that
  // the comparison includes equality.
  const std::string white = till.Variant(sugar, "white", 6000, 0, 5000);
  till.Unit(white, "kg", 1000, 850, true);
  const std::string none = till.Variant(sugar, "No units");  // every unit inactive: left out
  till.Unit(none, "kg", 1000, 1, true);
  till.Exec("UPDATE sell_unit SET active = 0 WHERE variant_id = ?", {none});
  // Inserted with the capital first: plain byte order would keep "Sukali" ahead ('S' is 83, 'a' is
  // 97), and only NOCASE puts "azucar" before it.
  till.Exec(
      "INSERT INTO product_alias (product_id, alias, created_at) VALUES (?, 'Sukali', ?), (?, 'azucar', ?)",
      {sugar, till.Now(), sugar, till.Now()});

  const std::string cola = till.Product("Cola", "piece", true, cat);
  const std::string can = till.Variant(cola, "", -2000, 120, 0);  // reorder 0: never low
  till.Unit(can, "can", 1000, 500, true);
  till.Exec("UPDATE variant SET sku = 'C-1' WHERE id = ?", {can});
  const std::string gone = till.Product("Aardvark chow");
  till.Unit(till.Variant(gone), "piece", 1000, 1, true);
  till.Exec("UPDATE product SET active = 0 WHERE id = ?", {gone});

  const Reply r = till.shop.Call("cashier", "GET", "/api/pos/catalogue");
  ASSERT_EQ(r.status, 200) << r.body;
  // The can's unit id is copied from the reply, so that one field is not checked by the
  // comparison. Brown's empty units and white's few keys are not full expectations either: those
  // two items are compared key by key, and Brown's units by name.
  const json want = json::parse(R"({"items":[
    {"variant_id":")" + can + R"(","product_id":")" +
                                cola + R"(","label":"Cola","product_name":"Cola",
     "variant_name":"","sku":"C-1","aliases":[],"base_unit":"piece","on_hand_milli":-2000,"allow_negative":true,
     "category_name":"Drinks","low":false,
     "units":[{"id":")" + r.json["items"][0]["units"][0]["id"].get<std::string>() +
                                R"(","name":"can",
               "factor_milli":1000,"price_pesewas":500,"is_default":true}]},
    {"variant_id":")" + brown + R"(","product_id":")" +
                                sugar + R"(","label":"sugar · Brown","product_name":"sugar",
     "variant_name":"Brown","sku":null,"aliases":["azucar","Sukali"],"base_unit":"kg","on_hand_milli":5000,
     "allow_negative":false,"category_name":"","low":true,"units":[]},
    {"variant_id":")" + white + R"(","label":"sugar · white","aliases":["azucar","Sukali"],"low":false}]})");
  ASSERT_EQ(r.json["items"].size(), 3u) << r.body;
  // Compared as json values, so the order of the keys does not matter, but a missing or additional
  // key fails.
  EXPECT_EQ(json(r.json["items"][0]), want["items"][0]);
  const json& b = r.json["items"][1];
  for (const char* key : {"variant_id", "product_id", "label", "variant_name", "sku", "aliases",
                          "category_name", "low", "allow_negative"}) {
    EXPECT_EQ(b[key], want["items"][1][key]) << key;
  }
  std::vector<std::string> names;
  for (const json& u : b["units"]) names.push_back(u["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"kg", "half", "bag"}));  // default, then by size
  for (const char* key : {"variant_id", "label", "aliases", "low"}) {
    EXPECT_EQ(json(r.json["items"][2][key]), want["items"][2][key]) << key;
  }
  // Searches the raw text, so a key containing "cost" is caught at any depth; a product, unit or
  // alias name with those letters would trip it too.
  EXPECT_EQ(r.body.find("cost"), std::string::npos);
}

// The items come sorted in memory: their order must be the one the
// database's NOCASE ordering gives, whatever the case, prefixes,
// punctuation or letters beyond ASCII.
TEST(POSCatalogue, ItemsInTheDatabasesNoCaseOrder) {
  testing::Till till;
  // "rice" is a prefix of "Rice bag" once case is folded. '_' (0x5F) lies between the upper and
  // lower case letters, so it sorts before "apple" only when folding goes to lower case. "Élan"
  // starts with byte 0xC3, which comes last only if bytes compare unsigned.
  const char* products[] = {"rice", "Rice bag", "_Special", "apple", "Banana",
                            "Élan", "zebra",    "Apricot",  "b"};
  const char* variants[] = {"", "Large", "large tin", "a", "B", "_"};
  int n = 0;
  for (const char* p : products) {
    const std::string pid = till.Product(p);
    // Product n gets 1 + n % 4 variants, starting at name n % 6: the fourth product (n = 3) gets
    // "a", "B", "_" and "". Each has a unit, so the query below can list variants without
    // filtering on units.
    for (int v = 0; v < 1 + n % 4; ++v)
      till.Unit(till.Variant(pid, variants[(n + v) % 6]), "each", 1000, 100);
    ++n;
  }
  std::vector<std::string> want;
  auto rows = till.pool().Read([](db::Conn& c) {
    return c.Query(
        "SELECT v.id FROM variant v JOIN product p ON p.id = v.product_id "
        "ORDER BY p.name COLLATE NOCASE, v.name COLLATE NOCASE, v.id");
  });
  ASSERT_THAT(rows, testkit::IsOk());
  for (const db::Row& r : *rows) want.push_back(r.Text(0));
  const Reply r = till.shop.Call("cashier", "GET", "/api/pos/catalogue");
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::string> got;
  for (const auto& it : r.json["items"]) got.push_back(it["variant_id"]);
  EXPECT_EQ(got, want);
}

TEST(POSCatalogue, EntityTagAnswers304UntilSomethingChanges) {
  testing::Till till;
  const Reply empty = till.shop.Call("cashier", "GET", "/api/pos/catalogue");
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, R"({"items":[]})");  // no closing line feed: the bytes hashed
  const std::string first = empty.headers.find("ETag")->second;
  // 64 hex digits of a SHA-256 and the two quotes, which are part of the tag.
  EXPECT_EQ(first.size(), 66u);
  EXPECT_EQ(empty.headers.find("Cache-Control")->second, "no-cache");

  const std::string pid = till.Product("Rice", "kg");
  const std::string vid = till.Variant(pid, "", 1000);
  const std::string uid = till.Unit(vid, "kg", 1000, 1500, true);
  // Sends no If-None-Match, so the answer is a full 200 even when nothing has changed.
  auto tag = [&] {
    const Reply r = till.shop.Call("cashier", "GET", "/api/pos/catalogue");
    EXPECT_EQ(r.status, 200);
    return r.headers.find("ETag")->second;
  };
  std::string last = tag();
  EXPECT_NE(last, first);
  // The tag is the SHA-256 of exactly the bytes answered.
  const Reply whole = till.shop.Call("cashier", "GET", "/api/pos/catalogue");
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(whole.body.data()),
                     whole.body.size());
  // 32 bytes make 64 hex digits, and sodium_bin2hex also writes a closing NUL, hence the one extra
  // char.
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex;
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  EXPECT_EQ(whole.headers.find("ETag")->second, "\"" + std::string(hex.data()) + "\"");

  const Reply same = till.shop.Call("cashier", "GET", "/api/pos/catalogue", "", {{"If-None-Match", last}});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  EXPECT_EQ(same.headers.find("ETag")->second, last);
  // Only the exact tag counts: no lists, no weak tags.
  EXPECT_EQ(
      till.shop.Call("cashier", "GET", "/api/pos/catalogue", "", {{"If-None-Match", "W/" + last}}).status,
      200);

  // Each statement takes a single id, so one loop can run them all. Between them they touch the
  // rows of all three queries: items, units and aliases.
  const std::pair<const char*, std::string> changes[] = {
      {"UPDATE sell_unit SET price_pesewas = 1600 WHERE id = ?", uid},
      {"UPDATE product SET name = 'Rice (local)' WHERE id = ?", pid},
      {"UPDATE variant SET name = 'Jasmine' WHERE id = ?", vid},
      {"UPDATE variant SET on_hand_milli = 999 WHERE id = ?", vid},
      {"UPDATE sell_unit SET name = 'kilo' WHERE id = ?", uid},
      {"INSERT INTO product_alias (product_id, alias, created_at) VALUES (?, 'shinkafa', '')", pid},
  };
  for (const auto& [sql, arg] : changes) {
    till.Exec(sql, {arg});
    // Compared with the tag just before, not the first one, so each change has to move the tag by
    // itself.
    const std::string now = tag();
    EXPECT_NE(now, last) << sql;
    last = now;
  }
  till.Unit(vid, "bag", 25'000, 30'000, false);
  EXPECT_NE(tag(), last);
}

// A rebuild reuses the memory of the one before it: after changes that
// leave fewer items, units and aliases, and after ones that add more, it
// must give exactly the bytes a read from nothing gives.
TEST(POSCatalogue, ARebuildGivesWhatAReadFromNothingGives) {
  testing::Till till;
  // Without a cache, Catalogue builds into a new Scratch and a new string at each call, which
  // makes this copy the reference for the reused memory.
  Service fresh = till.svc;
  fresh.catalogue_cache = nullptr;
  const std::string rice = till.Product("Rice", "kg"), oil = till.Product("oil");
  const std::string jasmine = till.Variant(rice, "Jasmine", 4000), plain = till.Variant(rice, "", 1000);
  const std::string bottle = till.Variant(oil, "Bottle", 3000);
  const std::string kg = till.Unit(jasmine, "kg", 1000, 1500, true);
  till.Unit(jasmine, "bag", 25'000, 30'000, false);
  till.Unit(plain, "kg", 1000, 1200, true);
  till.Unit(bottle, "bottle", 1000, 900, true);
  till.Exec(
      "INSERT INTO product_alias (product_id, alias, created_at) VALUES (?, 'shinkafa', ''), (?, 'mo', ''), "
      "(?, 'nkuto', '')",
      {rice, rice, oil});
  // The listed items go 3, 3, 3, 2, 1, 2 over the first read and the first five changes. The
  // aliases vector never shrinks, so when rice drops out, oil can take over a place that held
  // rice's aliases; a list not cleared first would show "shinkafa" under oil.
  const std::pair<const char*, std::string> changes[] = {
      {"DELETE FROM product_alias WHERE alias = 'mo' AND product_id = ?", rice},
      {"UPDATE sell_unit SET active = 0 WHERE variant_id = ? AND name = 'bag'", jasmine},
      {"UPDATE variant SET active = 0 WHERE id = ?", plain},
      {"UPDATE product SET active = 0 WHERE id = ?", rice},
      {"UPDATE product SET active = 1 WHERE id = ?", rice},
      {"INSERT INTO product_alias (product_id, alias, created_at) VALUES (?, 'ngo', '')", oil},
      {"UPDATE sell_unit SET name = 'kilogram' WHERE id = ?", kg},
      {"DELETE FROM product_alias WHERE product_id = ?", oil},
  };
  auto same = [&](const std::string& after) {
    // This share of the body is released when the lambda returns, so the next rebuild finds itself
    // the sole owner and writes into the same string. Holding it across changes would force a new
    // string and leave that reuse untested.
    auto kept = till.svc.Catalogue();
    auto made = fresh.Catalogue();
    ASSERT_TRUE(kept && made && kept->body && made->body) << after;
    EXPECT_EQ(*kept->body, *made->body) << after;
    EXPECT_EQ(kept->etag, made->etag) << after;
  };
  same("first read");
  for (const auto& [sql, arg] : changes) {
    till.Exec(sql, {arg});
    same(sql);
  }
}

// The answer kept between reads is always the current one: after a change
// by any connection, the till holding the old tag gets the new answer; one
// kept as its tag alone still answers anyone without that tag in full.
TEST(POSCatalogue, AKeptAnswerNeverOutlivesAChange) {
  for (const bool keep_body : {true, false}) {
    SCOPED_TRACE(keep_body);
    testing::Till till;
    // With a limit of 0 every body is too large to keep: the body and scratch are dropped after
    // each build, while the tag and data version stay.
    if (!keep_body) till.svc.catalogue_keep_bytes = 0;
    const std::string vid = till.Variant(till.Product("Rice", "kg"), "", 1000);
    till.Unit(vid, "kg", 1000, 1500, true);
    auto read = [&](const std::string& tag) {
      httpx::Headers h;
      if (!tag.empty()) h.emplace("If-None-Match", tag);
      Reply r = till.shop.Call("cashier", "GET", "/api/pos/catalogue", "", h);
      EXPECT_EQ(r.headers.find("Cache-Control")->second, "no-cache");
      return r;
    };
    const Reply first = read("");
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string tag = first.headers.find("ETag")->second;
    // No tag, an unknown tag and the weak form all differ from the kept tag, so each gets the full
    // answer. With the body kept it is served again; without it, a rebuild from unchanged data
    // must give the same bytes and tag.
    for (const std::string& other : {std::string(), std::string("\"x\""), "W/" + tag}) {
      const Reply again = read(other);
      EXPECT_EQ(again.status, 200) << other;
      EXPECT_EQ(again.body, first.body) << other;
      EXPECT_EQ(again.headers.find("ETag")->second, tag) << other;
    }
    const Reply same = read(tag);
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(same.headers.find("ETag")->second, tag);

    // Through the pool the services write on.
    till.Exec("UPDATE variant SET on_hand_milli = 750 WHERE id = ?", {vid});
    // Sends the tag that was current before the write: a 304 here would leave the till selling
    // from old stock figures.
    const Reply changed = read(tag);
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(changed.json["items"][0]["on_hand_milli"], 750);
    const std::string tag2 = changed.headers.find("ETag")->second;
    EXPECT_NE(tag2, tag);
    // The rebuild has stored the new version along with its tag, so the new tag is recognised at
    // once.
    EXPECT_EQ(read(tag2).status, 304);

    // Through a connection of another program on the same file.
    {
      // A connection opened apart from the pool stands in for the other program. Its update
      // commits on its own, and the block closes it before the next read, which can learn of the
      // change only through SQLite's data version.
      auto other = db::Conn::Open(till.pool().Path());
      ASSERT_THAT(other, testkit::IsOk());
      ASSERT_TRUE((*other)->Exec("UPDATE sell_unit SET price_pesewas = 1600 WHERE variant_id = ?", {vid}));
    }
    const Reply priced = read(tag2);
    ASSERT_EQ(priced.status, 200);
    EXPECT_EQ(priced.json["items"][0]["units"][0]["price_pesewas"], 1600);
    EXPECT_EQ(read("").body, priced.body);
  }
}

}  // namespace
}  // namespace tavro::sales
