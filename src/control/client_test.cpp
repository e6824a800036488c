/*
 * Checks the shop search against real loopback servers whose health answers each test chooses. The
 * table runs ShopVersion and IsShop on the same body so that the two cannot drift apart, and the
 * FindShop test mixes dead, foreign and matching ports. Request counters show when no question was
 * sent at all, which a return value alone could not tell.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "control/control.hpp"
#include "control/testing.hpp"

namespace tavro::control {
namespace {

using namespace std::chrono_literals;
using testing::HealthServer;
using json = nlohmann::json;

const std::string kShop = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// A health answer padded with a filler key to `size` bytes.
std::string Padded(std::size_t size) {
  // The empty "pad" is already in the first dump, so its key and quotes are counted and only the
  // filler is still to add. 'x' needs no escaping, so each one adds exactly one byte. `size` must
  // be at least the unpadded length, or the unsigned subtraction wraps.
  json j{{"app", "tavro"}, {"instance", kShop}, {"version", "1.2.3"}, {"pad", ""}};
  j["pad"] = std::string(size - j.dump().size(), 'x');
  return j.dump();
}

TEST(ShopVersion, OnlyThisShopsTavroCounts) {
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> want;
  } cases[] = {
      {"this shop", json{{"app", "tavro"}, {"instance", kShop}, {"version", "1.2.3"}, {"boot", "b"}}.dump(),
       "1.2.3"},
      {"no version", json{{"app", "tavro"}, {"instance", kShop}}.dump(), ""},
      {"another shop", json{{"app", "tavro"}, {"instance", kShop + "0"}, {"version", "1"}}.dump(), {}},
      {"instance in other case",
       json{{"app", "tavro"}, {"instance", "0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B"}, {"version", "1"}}.dump(),
       {}},
      {"app in other case", json{{"app", "Tavro"}, {"instance", kShop}, {"version", "1"}}.dump(), {}},
      {"another app", json{{"app", "shop"}, {"instance", kShop}, {"version", "1"}}.dump(), {}},
      {"not JSON", "tavro " + kShop, {}},
      {"a JSON list", json::array({"tavro", kShop}).dump(), {}},
      {"64 KiB", Padded(64 << 10), "1.2.3"},
      {"one byte over 64 KiB", Padded((64 << 10) + 1), {}},
  };
  for (const Case& c : cases) {
    HealthServer server(c.body);
    // A wanted "" and a wanted {} differ: the first is a match without a version, the second no
    // match.
    EXPECT_EQ(ShopVersion({}, kShop, server.Port(), 2s), c.want) << c.what;
    EXPECT_EQ(IsShop({}, kShop, server.Port(), 2s), c.want.has_value()) << c.what;
  }
}

TEST(ShopVersion, AnEmptyInstanceAsksNothing) {
  // This server would match an empty id, so only the early return can give no result here.
  auto server = HealthServer::Shop("");
  EXPECT_FALSE(ShopVersion({}, "", server->Port(), 2s));
  EXPECT_EQ(server->Requests(), 0);
}

TEST(FindShop, TheFirstPortInListOrderWhereThisShopAnswers) {
  auto other = HealthServer::Shop("another-shop");
  auto ours = HealthServer::Shop(kShop);
  auto ours_too = HealthServer::Shop(kShop);
  const int dead = testing::DeadPort();
  // A refused connection and another shop's answer must both let the search go on to the third
  // port.
  const std::vector<int> passed_over{dead, other->Port(), ours->Port()};
  EXPECT_EQ(FindShop({}, kShop, passed_over, 2s), ours->Port());
  const std::vector<int> both{ours_too->Port(), ours->Port()};
  EXPECT_EQ(FindShop({}, kShop, both, 2s), ours_too->Port());
  const std::vector<int> none{dead, other->Port()};
  EXPECT_EQ(FindShop({}, kShop, none, 2s), std::nullopt);

  std::stop_source stopped;
  stopped.request_stop();
  // The first search has already reached this server, so the stopped one is judged by the count
  // not changing.
  const int before = ours->Requests();
  EXPECT_EQ(FindShop(stopped.get_token(), kShop, passed_over, 2s), std::nullopt);
  EXPECT_EQ(ours->Requests(), before);
}

}  // namespace
}  // namespace tavro::control
