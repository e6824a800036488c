// The till keeps working while a large catalogue import commits: a stock
// adjustment that arrives meanwhile waits for the import's transaction and
// is answered with success, and nothing of either is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "http.hpp"
#include "process.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

TEST(ImportAndTill, AnAdjustmentDuringA2000RowImportSucceeds) {
  TempDir dir;
  Process server({"serve", "--data-dir", dir.path(), "--port", "0"});
  auto ready = server.WaitReady();
  ASSERT_TRUE(ready) << server.Stderr();
  Http http(ready->port);
  auto setup = http.Json("POST", "/api/setup",
                         R"({"shop_name":"Till","shop_phone":"","owner_name":"Ama","owner_pin":"1234"})");
  ASSERT_EQ(setup.status, 201) << setup.body;
  const std::string set = setup.Header("Set-Cookie");
  const Http::HeaderList cookie = {{"Cookie", set.substr(0, set.find(';'))}};

  auto made = http.Json("POST", "/api/products", R"({"name":"Sugar","base_unit":"piece","variants":[
      {"name":"","units":[{"name":"piece","factor_milli":1000,"price_pesewas":100,"is_default":true}],
       "opening":{"qty_milli":5000,"cost_pesewas_per_base":50}}]})",
                        cookie);
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string variant = json::parse(made.body)["variants"][0]["id"];

  std::string csv =
      "product,variant,category,base_unit,sku,unit,factor,price,default,opening_qty,opening_cost,"
      "reorder_level,aliases\r\n";
  for (int p = 0; p < 1000; ++p) {
    const std::string name = "Imported " + std::to_string(p);
    csv += name + ",,Imported,piece,IMP-" + std::to_string(p) + ",piece,1,1.50,yes,12,1.00,6,\r\n";
    csv += name + ",,,,,pack,6,8.00,,,,,\r\n";
  }
  const std::string body = json{{"csv", csv}, {"dry_run", false}}.dump();

  std::atomic<bool> importing = true;
  Reply imported;
  std::thread import([&] {
    // The import's own speed is the benchmark's business; a sanitizer build
    // on a busy machine may take longer than the client's usual wait.
    imported =
        Http(ready->port, std::chrono::seconds(120)).Json("POST", "/api/import/catalogue", body, cookie);
    importing = false;
  });
  // Adjustments one after another for as long as the import runs, so some
  // of them meet its commit.
  int adjusted = 0;
  std::vector<std::string> refused;
  while (importing || adjusted == 0) {
    auto r = http.Json("POST", "/api/stock/adjustments",
                       R"({"variant_id":")" + variant + R"(","kind":"add","qty_milli":1000,"reason":"till"})",
                       cookie);
    if (r.status == 201) {
      ++adjusted;
    } else {
      refused.push_back(std::to_string(r.status) + " " + r.body);
    }
  }
  import.join();
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(json::parse(imported.body)["committed"], true) << imported.body;
  EXPECT_TRUE(refused.empty()) << refused.size() << " refused, the first: " << refused.front();

  auto product = http.Get("/api/products/" + json::parse(made.body)["id"].get<std::string>(), cookie);
  ASSERT_EQ(product.status, 200);
  EXPECT_EQ(json::parse(product.body)["variants"][0]["on_hand_milli"], 5000 + 1000 * adjusted);
  auto list = http.Get("/api/products?q=Imported", cookie);
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(json::parse(list.body).size(), 1000u);
}

}  // namespace
}  // namespace tavro::testing
