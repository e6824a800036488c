// One device cannot stop the other tills: connections that ask for large
// answers and never read them, a crowd of wrong PINs at once, or wrong
// PINs from one address.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "raw.hpp"
#include "shop_fixture.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Bounds a wait for what is sure to come, only against a hung server.
constexpr auto kPatience = 60s;

// A POST of JSON on its own connection from `source`; the status, 0 when no
// answer came.
int PostFrom(int port, const std::string& source, const std::string& target, const std::string& body,
             std::string* reply = nullptr) {
  RawConn c(port, {.source = source, .receive_bytes = 0});
  if (!c.Ok()) return 0;
  c.Send("POST " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  const std::string got = c.ReadReply(kPatience);
  if (reply) *reply = got;
  return got.size() > 12 ? std::stoi(got.substr(9, 3)) : 0;
}

std::string Login(const std::string& user_id, const std::string& pin) {
  return json{{"user_id", user_id}, {"pin", pin}}.dump();
}

class Crowd : public ::testing::Test {
 protected:
  void SetUp() override {
    RaiseOpenFiles(4096);
    ASSERT_NO_FATAL_FAILURE(shop_.Start());
    auto product = shop_.Call(shop_.owner, "POST", "/api/products", R"({
        "name":"Rice","category_id":null,"base_unit":"kg","allow_negative_stock":true,"aliases":[],
        "variants":[{"name":"","sku":"","reorder_level_milli":0,
                     "units":[{"name":"kg","factor_milli":1000,"price_pesewas":1500,"is_default":true}],
                     "opening":{"qty_milli":25000,"cost_pesewas_per_base":1200}}]})");
    ASSERT_EQ(product.status, 201) << product.body;
    rice_ = json::parse(product.body)["variants"][0];
  }

  // A cash sale of one kilo of rice by the owner; its status.
  int CashSale() {
    const json sale{{"lines",
                     {{{"variant_id", rice_["id"]},
                       {"sell_unit_id", rice_["units"][0]["id"]},
                       {"qty_milli", 1000},
                       {"line_discount_pesewas", 0}}}},
                    {"cart_discount_pesewas", 0},
                    {"payments", {{{"method", "cash"}, {"amount_pesewas", 1500}}}},
                    {"cash_tendered_pesewas", 1500},
                    {"expected_total_pesewas", 1500}};
    auto r =
        shop_.Call(shop_.owner, "POST", "/api/sales", sale.dump(), "crowd-sale-" + std::to_string(++sales_));
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status;
  }

  // The id of the account named `name`.
  std::string IdOf(const std::string& name) {
    for (const json& u : json::parse(shop_.Call("", "GET", "/api/auth/users").body))
      if (u["name"] == name) return u["id"];
    ADD_FAILURE() << "no account " << name;
    return "";
  }

  RunningShop shop_;
  json rice_;
  int sales_ = 0;
};

// More signed-in connections than the server runs handlers at once each
// ask for the till's catalogue of 2,000 products, more times over than the
// system's socket buffers hold, and read none of it: the server still
// answers its health and a sale from another session.
TEST_F(Crowd, ReadersThatNeverReadHoldOnlyTheirOwnConnections) {
  std::string csv =
      "product,variant,category,base_unit,sku,unit,factor,price,default,opening_qty,opening_cost,"
      "reorder_level,aliases\r\n";
  for (int p = 0; p < 2000; ++p)
    csv += "Imported product number " + std::to_string(p) + ",,Imported,piece,IMP-" + std::to_string(p) +
           ",piece,1,1.50,yes,12,1.00,6,\r\n";
  Http slow_import(shop_.port(), std::chrono::seconds(300));
  auto imported = slow_import.Json("POST", "/api/import/catalogue",
                                   json{{"csv", csv}, {"dry_run", false}}.dump(), {{"Cookie", shop_.owner}});
  ASSERT_EQ(imported.status, 200) << imported.body;
  auto catalogue = shop_.Call(shop_.owner, "GET", "/api/pos/catalogue");
  ASSERT_EQ(catalogue.status, 200);
  // The socket buffers of a loopback connection take up to a few MiB.
  const std::size_t asks = (std::size_t{12} << 20) / catalogue.body.size() + 2;

  // Past the 64 handlers the server runs at once.
  constexpr int kReaders = 72;
  std::string ask;
  for (std::size_t i = 0; i < asks; ++i)
    ask += "GET /api/pos/catalogue HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: identity\r\nCookie: " +
           shop_.owner + "\r\n\r\n";
  std::vector<RawConn> readers;
  for (int i = 0; i < kReaders; ++i) {
    RawConn& c = readers.emplace_back(shop_.port(), RawConn::Options{.source = "", .receive_bytes = 2048});
    ASSERT_TRUE(c.Ok());
    ASSERT_TRUE(c.Send(ask));
  }
  // Every one has its answer under way before the others ask.
  for (RawConn& c : readers) ASSERT_TRUE(c.WaitReadable(kPatience));

  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(shop_.Call("", "GET", "/api/health").status, 200) << round;
    EXPECT_EQ(CashSale(), 201) << round;
  }
}

// 65 wrong PINs at once (13 accounts, five each) are each answered as a
// wrong PIN or a lock, and a sale meanwhile is answered.
TEST_F(Crowd, ACrowdOfWrongPINsIsEachAnswered) {
  std::vector<std::string> ids;
  for (int i = 0; i < 13; ++i) {
    const std::string name = "Staff " + std::to_string(i);
    shop_.Staff(name, "cashier", "5678");
    ids.push_back(IdOf(name));
  }
  std::vector<std::future<int>> tries;
  for (const std::string& id : ids)
    for (int i = 0; i < 5; ++i)
      tries.push_back(std::async(std::launch::async, [&, id] {
        return PostFrom(shop_.port(), "127.0.0.1", "/api/auth/login", Login(id, "0000"));
      }));
  EXPECT_EQ(CashSale(), 201);
  for (auto& t : tries) {
    const int status = t.get();
    EXPECT_TRUE(status == 401 || status == 429) << status;
  }
}

// Five wrong PINs from one address lock that address out of the account,
// with the lock's own message; the right PIN from another address signs
// in, and an approval from the locked address shares its lock.
TEST_F(Crowd, WrongPINsLockOnlyTheAddressTheyCameFrom) {
  shop_.Staff("Kofi", "manager", "2468");
  const std::string kofi = IdOf("Kofi");
  const int port = shop_.port();
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(PostFrom(port, "127.0.0.2", "/api/auth/login", Login(kofi, "0000")), 401) << i;

  std::string reply;
  EXPECT_EQ(PostFrom(port, "127.0.0.2", "/api/auth/login", Login(kofi, "2468"), &reply), 429);
  EXPECT_NE(reply.find(R"("code":"locked_out")"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Too many wrong PINs. Try again in "), std::string::npos) << reply;

  EXPECT_EQ(PostFrom(port, "127.0.0.1", "/api/auth/login", Login(kofi, "2468"), &reply), 200) << reply;
  EXPECT_EQ(PostFrom(port, "127.0.0.2", "/api/auth/login", Login(kofi, "2468")), 429)
      << "the other address's sign-in lifts no lock of this one";

  // Approvals count in the same lock, per address. Another account signs
  // in from the locked address as ever.
  shop_.Staff("Esi", "cashier", "1357");
  std::string esi_reply;
  ASSERT_EQ(PostFrom(port, "127.0.0.2", "/api/auth/login", Login(IdOf("Esi"), "1357"), &esi_reply), 200);
  const std::size_t at = esi_reply.find("Set-Cookie: ");
  ASSERT_NE(at, std::string::npos) << esi_reply;
  const std::string cookie = esi_reply.substr(at + 12, esi_reply.find(';', at) - at - 12);
  const std::string approval =
      json{{"approver_id", kofi}, {"pin", "2468"}, {"purpose", "credit_over_limit"}, {"scope", "x"}}.dump();
  const auto approve_from = [&](const std::string& source) {
    RawConn c(port, {.source = source, .receive_bytes = 0});
    c.Send(
        "POST /api/auth/approvals HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nCookie: " +
        cookie + "\r\nContent-Length: " + std::to_string(approval.size()) + "\r\n\r\n" + approval);
    const std::string got = c.ReadReply(kPatience);
    return got.size() > 12 ? std::stoi(got.substr(9, 3)) : 0;
  };
  EXPECT_EQ(approve_from("127.0.0.2"), 429);
  EXPECT_EQ(approve_from("127.0.0.1"), 201);
}

}  // namespace
}  // namespace tavro::testing
