// The test kit's HTTP driver under the end-to-end tests' names, the staff
// sessions they sign in, and the goods most of their shops sell.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "testkit/http.hpp"

namespace tavro::testing {

using testkit::Http;
using testkit::Reply;

// The body of POST /api/products for rice by the kg at GH₵ 15.00, with
// 25 kg in stock at GH₵ 12.00 a kg.
inline constexpr const char* kRice = R"({
    "name":"Rice","category_id":null,"base_unit":"kg","allow_negative_stock":false,"aliases":[],
    "variants":[{"name":"","sku":"","reorder_level_milli":0,
                 "units":[{"name":"kg","factor_milli":1000,"price_pesewas":1500,"is_default":true}],
                 "opening":{"qty_milli":25000,"cost_pesewas_per_base":1200}}]})";

// "tavro_session=<token>" from a reply's Set-Cookie header.
inline std::string CookieOf(const Reply& r) {
  const std::string set = r.Header("Set-Cookie");
  return set.substr(0, set.find(';'));
}

// The session cookie of a new member of staff with the role and the PIN,
// created by the owner; "" when that fails.
inline std::string StaffCookie(const Http& http, const std::string& owner_cookie, const std::string& name,
                               const std::string& role, const std::string& pin = "5678") {
  const nlohmann::json user{{"name", name}, {"role", role}, {"pin", pin}};
  auto made = http.Json("POST", "/api/users", user.dump(), {{"Cookie", owner_cookie}});
  if (made.status != 201) return {};
  const nlohmann::json login{{"user_id", nlohmann::json::parse(made.body)["id"]}, {"pin", pin}};
  return CookieOf(http.Json("POST", "/api/auth/login", login.dump()));
}

}  // namespace tavro::testing
