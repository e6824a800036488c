// The server's side of an update, through a test build of the program
// (version v1.4.0, the release channel of channel.cpp): a signed release
// served over HTTPS on this machine is found, downloaded, verified and
// staged, the owner is told, and an install request stops the server with
// the install exit code for the launcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "shop_fixture.hpp"
#include "update/release_folder_test.hpp"

namespace tavro::testing {
namespace {

using update::testing::ReadAll;
using update::testing::ReleaseFolder;
using update::testing::Signer;

TEST(UpdatePath, AStagedReleaseIsShownAndInstalledOnRequest) {
  ReleaseFolder rel;
  Signer key;
  const std::string exe(300 << 10, 'x');
  rel.Put("dl/tavro", exe);
  const std::string sha = update::testing::Run({"sha256sum", rel.Root() + "/dl/tavro"}).substr(0, 64);
  const std::string manifest =
      nlohmann::json{
          {"version", "v1.5.0"},
          {"notes", ""},
          {"files",
           {{"linux-amd64", {{"url", rel.URL("/dl/tavro")}, {"sha256", sha}, {"size", exe.size()}}}}}}
          .dump();
  rel.Put("manifest.json", manifest);
  rel.Put("manifest.json.sig", key.Sign(manifest));

  RunningShop shop;
  ASSERT_NO_FATAL_FAILURE(shop.Start({.env = {
                                          "TAVRO_LAUNCHER_INSTALL=1",
                                          "TAVRO_TEST_RELEASES=" + rel.URL("/"),
                                          "TAVRO_TEST_UPDATE_KEY=" + key.PublicKeyText(),
                                          "TAVRO_TEST_UPDATE_CA=" + rel.CAFile(),
                                          "TAVRO_TEST_PLATFORM=linux-amd64",
                                      }}));
  const std::string manager = shop.Staff("Kofi", "manager");
  auto before = nlohmann::json::parse(shop.Call(manager, "GET", "/api/system/update").body);
  EXPECT_EQ(before["enabled"], true);
  EXPECT_EQ(before["current"], "v1.4.0");
  EXPECT_EQ(before["ready"], "");

  auto checked = shop.Call(shop.owner, "POST", "/api/system/update/check");
  ASSERT_EQ(checked.status, 200) << checked.body;
  const auto status = nlohmann::json::parse(checked.body);
  EXPECT_EQ(status["latest"], "v1.5.0");
  EXPECT_EQ(status["ready"], "v1.5.0");
  EXPECT_EQ(status["install_now"], true);
  EXPECT_EQ(status["error"], "") << shop.server().Stderr();
  EXPECT_EQ(ReadAll(shop.dir().File("updates/v1.5.0/tavro")), exe);

  // The launcher reads the staged version from the control status.
  std::string token = ReadAll(shop.dir().File("control.token"));
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  auto control = shop.http().Do("GET", "/api/control/status", {{"X-Tavro-Control", token}});
  ASSERT_EQ(control.status, 200) << control.body;
  EXPECT_EQ(nlohmann::json::parse(control.body)["update_ready"], "v1.5.0");

  auto notices = nlohmann::json::parse(shop.Call(manager, "GET", "/api/system/notices").body);
  int ready = 0;
  for (const auto& n : notices)
    if (n["id"] == "update_ready-v1.5.0") ++ready;
  EXPECT_EQ(ready, 1) << notices.dump();

  auto install = shop.Call(shop.owner, "POST", "/api/system/update/install");
  EXPECT_EQ(install.status, 202);
  EXPECT_EQ(nlohmann::json::parse(install.body), nlohmann::json({{"restarting", true}}));
  EXPECT_EQ(shop.server().Wait(), 6);
  // The staged release stays for the launcher.
  EXPECT_TRUE(std::filesystem::exists(shop.dir().File("updates/ready.json")));
}

}  // namespace
}  // namespace tavro::testing
