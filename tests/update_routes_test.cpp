// The update routes of the real server. This project's own builds carry a
// version outside the release syntax and no release channel, so updates are
// off: the routes answer, nothing is fetched, and nothing is installed even
// for a launcher that asks (the whole path, with a release folder, is
// tested in the update package).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "shop_fixture.hpp"

namespace tavro::testing {
namespace {

TEST(UpdateRoutes, OffInADevelopmentBuildYetAnsweredByRole) {
  RunningShop shop;
  ASSERT_NO_FATAL_FAILURE(shop.Start({.env = {"TAVRO_LAUNCHER_INSTALL=1"}}));
  // A staged newer release is not offered to a build outside the syntax.
  std::filesystem::create_directories(shop.dir().File("updates/v99.0.0"));
  std::ofstream(shop.dir().File("updates/v99.0.0/tavro")) << "exe";
  std::ofstream(shop.dir().File("updates/ready.json")) << nlohmann::json{
      {"version", "v99.0.0"},
      {"file", "updates/v99.0.0/tavro"},
      {"sha256", std::string(64, 'a')}}.dump();

  const std::string version = nlohmann::json::parse(shop.Call("", "GET", "/api/health").body)["version"];
  const std::string manager = shop.Staff("Kofi", "manager");
  const std::string cashier = shop.Staff("Esi", "cashier");
  const std::string off =
      R"({"enabled":false,"current":")" + version +
      R"(","latest":"","ready":"","last_checked_at":null,"error":"","install_now":false})";

  auto read = shop.Call(manager, "GET", "/api/system/update");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(nlohmann::ordered_json::parse(read.body).dump(), off);
  EXPECT_EQ(shop.Call(cashier, "GET", "/api/system/update").Code(), "forbidden");
  EXPECT_EQ(shop.Call(manager, "POST", "/api/system/update/check").Code(), "forbidden");
  auto checked = shop.Call(shop.owner, "POST", "/api/system/update/check");
  EXPECT_EQ(checked.status, 200);
  EXPECT_EQ(nlohmann::ordered_json::parse(checked.body).dump(), off);
  auto install = shop.Call(shop.owner, "POST", "/api/system/update/install");
  EXPECT_EQ(install.status, 409);
  EXPECT_EQ(install.Code(), "update_not_ready");
  EXPECT_EQ(install.Message(), "No update is ready to install.");
  EXPECT_FALSE(std::filesystem::exists(shop.dir().File("update-status.json")));
  // Written to the log file before the check answered.
  std::ifstream log(shop.dir().File("logs/tavro.log"));
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("\"msg\":\"updates are off\""), std::string::npos);
}

}  // namespace
}  // namespace tavro::testing
