// The catalogue and stock answers of a fixed shop, kept byte for byte in
// testdata/catalogue_answers.txt: the way products, searches and the stock
// report are read may change, what they answer may not.
//
// After a deliberate change of an answer, rewrite the file with
// TAVRO_WRITE_ANSWERS=1 and review its diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "http.hpp"
#include "process.hpp"
#include "sqlite.hpp"

namespace tavro::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Answers, CatalogueAndStockAnswersStayByteForByte) {
  TempDir dir;
  Process server({"serve", "--data-dir", dir.path(), "--port", "0"});
  auto ready = server.WaitReady();
  ASSERT_TRUE(ready) << server.Stderr();
  Http http(ready->port);
  auto setup = http.Json("POST", "/api/setup",
                         R"({"shop_name":"Fixture","shop_phone":"","owner_name":"Ama","owner_pin":"1234"})");
  ASSERT_EQ(setup.status, 201) << setup.body;
  const std::string owner = CookieOf(setup);
  auto made = http.Json("POST", "/api/users", R"({"name":"Kofi","role":"cashier","pin":"5678"})",
                        {{"Cookie", owner}});
  ASSERT_EQ(made.status, 201) << made.body;
  auto login = http.Json(
      "POST", "/api/auth/login",
      R"({"user_id":")" + nlohmann::json::parse(made.body)["id"].get<std::string>() + R"(","pin":"5678"})");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string cashier = CookieOf(login);

  const std::string data = TAVRO_TESTDATA_DIR;
  // The fixture goes straight into the running server's database: its ids
  // and times are fixed, which no API call would allow.
  ExecSQL(dir.File("tavro.db"), ReadFile(data + "/shop_fixture.sql"));

  struct Ask {
    const char* who;
    const char* target;
  };
  static constexpr Ask kAsks[] = {
      {"owner", "/api/products"},
      {"owner", "/api/products?include_inactive=1"},
      {"cashier", "/api/products"},
      {"owner", "/api/products?q=cola"},
      {"owner", "/api/products?q=%20soda%20"},
      {"owner", "/api/products?q=cz-old"},
      {"owner", "/api/products?q=cz-old&include_inactive=1"},
      {"owner", "/api/products?q=50%25"},
      {"owner", "/api/products?q=mj_1"},
      {"owner", "/api/products?q=%C3%B6l"},
      {"owner", "/api/products?q=nothing-matches"},
      {"owner", "/api/products?category_id=c1"},
      {"owner", "/api/products?category_id=c1&q=zero&include_inactive=1"},
      {"owner", "/api/products/p01"},
      {"owner", "/api/products/p02"},
      {"owner", "/api/products/p06"},
      {"cashier", "/api/products/p08"},
      {"owner", "/api/products/none"},
      {"owner", "/api/stock"},
      {"cashier", "/api/stock"},
      {"owner", "/api/stock?q=cola"},
      {"owner", "/api/stock?q=soda"},
      {"owner", "/api/stock?q=cz-"},
      {"owner", "/api/stock?q=%26"},
      {"owner", "/api/stock?q=nothing-matches"},
      {"owner", "/api/stock?low_only=1"},
      {"owner", "/api/stock?category_id=c1&q=l"},
      {"owner", "/api/variants/v01a/movements"},
      {"owner", "/api/variants/v01a/movements?before=m003&limit=1"},
      {"owner", "/api/variants/v08a/movements"},
  };
  std::string got;
  for (const Ask& a : kAsks) {
    auto r = http.Get(a.target, {{"Cookie", std::string_view(a.who) == "owner" ? owner : cashier}});
    got += std::string("== ") + a.who + " GET " + a.target + " -> " + std::to_string(r.status) + "\n";
    got += r.body;
  }

  const std::string path = data + "/catalogue_answers.txt";
  if (const char* w = std::getenv("TAVRO_WRITE_ANSWERS"); w && std::string_view(w) == "1") {
    std::ofstream(path, std::ios::binary) << got;
    GTEST_SKIP() << "wrote " << path;
  }
  const std::string want = ReadFile(path);
  ASSERT_FALSE(want.empty()) << path;
  // Compared answer by answer so a failure names the request.
  std::istringstream gs(got), ws(want);
  std::string gl, wl, at;
  for (int line = 1; std::getline(ws, wl); ++line) {
    if (wl.rfind("== ", 0) == 0) at = wl;
    ASSERT_TRUE(std::getline(gs, gl)) << "answers end early, at " << at;
    ASSERT_EQ(gl, wl) << "line " << line << " of " << at;
  }
  EXPECT_FALSE(std::getline(gs, gl)) << "more answers than kept";
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tavro::testing
