// What the server keeps of what it is sent: the database files stay the
// owner's own, and text that is not clean is refused rather than stored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <tuple>

#include "http.hpp"
#include "process.hpp"
#include "shop_fixture.hpp"

namespace tavro::testing {
namespace {

namespace fs = std::filesystem;

// The arguments ask for port 0, so a test that talks HTTP has to take the real port from
// WaitReady() and cannot assume one.
std::vector<std::string> Serve(const TempDir& dir) {
  return {"serve", "--data-dir", dir.path(), "--port", "0"};
}

// Gives just the nine permission bits, without the file type. When stat fails the test is marked
// failed but goes on, and the zeroed struct makes the result 0, which no expected 0600 can match.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// These exist together while the server has the database open in WAL mode; SQLite normally removes
// the -wal and -shm files when the last connection closes, so their modes are read before the
// server is stopped.
const char* const kDatabaseFiles[] = {"tavro.db", "tavro.db-wal", "tavro.db-shm"};

TEST(DatabaseFiles, AreOwnerOnlyInAFreshFolderAndAfterAnOlderBuild) {
  TempDir dir;
  {
    // The inner scope ends this server before the files are loosened below and a second one opens
    // the same folder.
    Process server(Serve(dir));
    ASSERT_TRUE(server.WaitReady()) << server.Stderr();
    for (const char* f : kDatabaseFiles) EXPECT_EQ(ModeOf(dir.path() + "/" + f), 0600u) << f;
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(), 0) << server.Stderr();
  }
  // An earlier build left the files readable by everyone, a rollback
  // journal included.
  const std::string journal = dir.path() + "/tavro.db-journal";
  { std::ofstream(journal).flush(); }
  // The exists() check is needed because a clean stop may have removed the -wal and -shm files.
  // With replace the mode becomes exactly 0644, whatever the umask of the test run.
  for (const std::string f : {"tavro.db", "tavro.db-wal", "tavro.db-shm", "tavro.db-journal"})
    if (fs::exists(dir.path() + "/" + f))
      fs::permissions(dir.path() + "/" + f, fs::perms(0644), fs::perm_options::replace);
  Process server(Serve(dir));
  ASSERT_TRUE(server.WaitReady()) << server.Stderr();
  for (const char* f : kDatabaseFiles) EXPECT_EQ(ModeOf(dir.path() + "/" + f), 0600u) << f;
  // The journal made above is empty and opening the database may delete it, so its mode is checked
  // only if it is still there.
  if (fs::exists(journal)) {
    EXPECT_EQ(ModeOf(journal), 0600u);
  }
}

// Every path in `dir`, the folder included, that the group or others may
// read, write or enter, with its mode.
std::vector<std::string> OpenToOthers(const std::string& dir) {
  std::vector<std::string> out;
  // lstat looks at a link itself, and links are then passed over, because their own mode bits
  // commonly read 0777 and say nothing about access. A path that vanishes between listing and
  // lstat is skipped too. A file of 0640 is reported, since 0640 & 077 is 040; one of 0600 gives 0
  // and is not. The mode is written in decimal, so 0644 shows as 420.
  const auto check = [&out](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & 077) != 0)
      out.push_back(p.string() + " " + std::to_string(st.st_mode & 0777));
  };
  // The iterator below yields what is inside the folder but not the folder itself.
  check(dir);
  for (const auto& e : fs::recursive_directory_iterator(dir)) check(e.path());
  return out;
}

TEST(DataFolder, EverythingInItIsTheOwnersOnlyAlsoAfterAnOlderBuild) {
  TempDir root;
  // One level below the temporary folder, so the mode found on it comes from the server that
  // creates it and not from TempDir.
  const std::string dir = root.path() + "/shop";  // the server makes it
  std::string cookie;                             // the owner's, kept over restarts
  // One full life of the server: start, snapshot, check, stop. An ASSERT in here leaves just the
  // lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end the test as well.
  const auto run = [&] {
    Process server({"serve", "--data-dir", dir, "--port", "0"});
    auto ready = server.WaitReady();
    ASSERT_TRUE(ready) << server.Stderr();
    const Http http(ready->port);
    // Setup is done on the first run alone. On the second the saved cookie must still be accepted,
    // or the backup below would not answer 200.
    if (cookie.empty()) {
      auto made = http.Json("POST", "/api/setup",
                            R"({"shop_name":"Ama's Shop","shop_phone":"024",)"
                            R"("owner_name":"Ama","owner_pin":"1234"})");
      ASSERT_EQ(made.status, 201) << made.body;
      cookie = CookieOf(made);
    }
    // Makes a snapshot exist before the modes are read, so the backup folder and its contents are
    // covered by the check.
    auto snap = http.Json("POST", "/api/backup/now", "{}", {{"Cookie", cookie}});
    ASSERT_EQ(snap.status, 200) << snap.body;
    EXPECT_EQ(OpenToOthers(dir), std::vector<std::string>{});
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(), 0) << server.Stderr();
  };
  ASSERT_NO_FATAL_FAILURE(run());
  // Without these two checks an absent backup or log would pass unnoticed, since OpenToOthers()
  // reports nothing for a path that does not exist.
  ASSERT_TRUE(fs::exists(dir + "/backups")) << "no snapshot to look at";
  ASSERT_TRUE(fs::exists(dir + "/logs/tavro.log"));
  EXPECT_EQ(OpenToOthers(dir), std::vector<std::string>{});

  // An older build made its folders 0755 and its files 0644.
  fs::permissions(dir, fs::perms(0755), fs::perm_options::replace);
  // Snapshots and logs of the first run are loosened too, so the second run must tighten what it
  // finds and not merely create new files with the right mode.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    fs::permissions(e.path(), fs::perms(e.is_directory() ? 0755 : 0644), fs::perm_options::replace);
  ASSERT_NO_FATAL_FAILURE(run());
  EXPECT_EQ(OpenToOthers(dir), std::vector<std::string>{});
}

TEST(TextInput, ControlCharactersAndBadJSONAreRefused) {
  TempDir dir;
  Process server(Serve(dir));
  auto ready = server.WaitReady();
  ASSERT_TRUE(ready) << server.Stderr();
  const Http http(ready->port);

  const auto setup = [&](const std::string& shop, const std::string& phone) {
    return http.Json("POST", "/api/setup",
                     R"({"shop_name":")" + shop + R"(","shop_phone":")" + phone +
                         R"(","owner_name":"Ama","owner_pin":"1234"})");
  };
  // These come before the valid setup because a refused one must leave the shop unmade; otherwise
  // the 201 expected below could not follow. The phone case has a clean shop name, so its error
  // can come from the phone alone.
  for (const auto& [shop, phone, code] :
       {std::tuple{"A\\u0000B", "", "invalid_shop_name"}, std::tuple{"Shop\\u007f", "", "invalid_shop_name"},
        std::tuple{"Shop", "024\\u001b", "invalid_shop_phone"}}) {
    auto r = setup(shop, phone);
    EXPECT_EQ(r.status, 400) << shop << phone;
    EXPECT_NE(r.body.find(code), std::string::npos) << r.body;
  }
  auto done = setup("Ama's Shop", "024");
  ASSERT_EQ(done.status, 201) << done.body;
  const Http::HeaderList owner{{"Cookie", CookieOf(done)}};

  // Each use below spoils one of the three values and keeps the others acceptable, so the error
  // code shows which field was refused.
  const auto product = [](const std::string& name, const std::string& sku, const std::string& alias) {
    return R"({"name":")" + name +
           R"(","category_id":null,"base_unit":"piece","allow_negative_stock":false,)" + R"("aliases":[")" +
           alias + R"("],"variants":[{"name":"","sku":")" + sku +
           R"(","reorder_level_milli":0,"units":[{"name":"piece","factor_milli":1000,"price_pesewas":100,)" +
           R"("is_default":true}],"opening":null}]})";
  };
  const struct {
    std::string path, body, code;
  } refused[] = {
      {"/api/categories", R"({"name":"Dry\u0000goods"})", "invalid_name"},
      {"/api/categories", R"({"name":"Dry\u009bgoods"})", "invalid_name"},
      {"/api/products", product("Rice\\u0007", "", "rice"), "invalid_name"},
      {"/api/products", product("Rice", "R\\u007f1", "rice"), "invalid_sku"},
      {"/api/products", product("Rice", "", "ri\\u0000ce"), "invalid_alias"},
      {"/api/users", R"({"name":"Ko\u0000fi","role":"cashier","pin":"5678"})", "invalid_name"},
      // Bodies that are not clean JSON text.
      {"/api/categories", "{\"name\":\"caf\xE9\"}", "bad_json"},
      {"/api/categories", "{\"name\":\"\xED\xA0\x80\"}", "bad_json"},
      {"/api/categories", R"({"name":"Rice","name":"Beans"})", "bad_json"},
  };
  for (const auto& c : refused) {
    auto r = http.Json("POST", c.path, c.body, owner);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_NE(r.body.find("\"" + c.code + "\""), std::string::npos) << c.body << " -> " << r.body;
  }
  // Nothing of it was stored; clean text, white space collapsed, still is.
  auto list = http.Get("/api/categories", owner);
  ASSERT_EQ(list.status, 200);
  // Five of the refused bodies went to this path; a single one stored would show here.
  EXPECT_EQ(nlohmann::json::parse(list.body).size(), 0u) << list.body;
  auto ok = http.Json("POST", "/api/categories", R"({"name":"Dry\tgoods \u00e9"})", owner);
  ASSERT_EQ(ok.status, 201) << ok.body;
  EXPECT_EQ(nlohmann::json::parse(ok.body)["name"], "Dry goods \u00e9");
}

// A MoMo reference is one line of plain text; a reason may run over lines,
// but holds no other control character. Each is refused before anything is
// looked up, so the ids need not exist.
TEST(TextInput, ControlCharactersInReferencesAndReasonsAreRefused) {
  RunningShop shop;
  ASSERT_NO_FATAL_FAILURE(shop.Start());
  // Stops in the middle of the reference. The table row adds the bad character and closes the
  // string, the payment, the list and the body.
  const std::string sale =
      R"({"lines":[{"variant_id":"v","sell_unit_id":"u","qty_milli":1000,)"
      R"("line_discount_pesewas":0}],"cart_discount_pesewas":0,"expected_total_pesewas":100,)"
      R"("payments":[{"method":"momo","amount_pesewas":100,"momo_ref":"REF)";
  // Gives a complete object. The expense row drops its opening brace with substr(1) to join the
  // fields onto an object already begun with category_id.
  const auto momo = [](const std::string& ref) {
    return R"({"method":"momo","amount_pesewas":100,"momo_ref":")" + ref + R"("})";
  };
  const struct {
    std::string path, body, code;
  } refused[] = {
      {"/api/sales", sale + R"(\u0000"}]})", "invalid_momo_ref"},
      {"/api/customers/x/payments", momo("A\\u0009B"), "invalid_momo_ref"},
      {"/api/customers/x/payback", momo("A\\nB"), "invalid_momo_ref"},
      {"/api/suppliers/x/payments", momo("A\\u0090B"), "invalid_momo_ref"},
      {"/api/expenses", R"({"category_id":"expcat-5",)" + momo("A\\u001b").substr(1), "invalid_momo_ref"},
      {"/api/drawings", momo("\\u007f1"), "invalid_momo_ref"},
      {"/api/sales/x/void", R"({"reason":"wrong\u0000item"})", "invalid_reason"},
      {"/api/customers/collections/x/void", R"({"reason":"typo\u001b[2J"})", "invalid_reason"},
      {"/api/supplier-payments/x/void", R"({"reason":"dup\u0007"})", "invalid_reason"},
      {"/api/expenses/x/void", R"({"reason":"\u009bx"})", "invalid_reason"},
      {"/api/drawings/x/void", R"({"reason":"x\u007f"})", "invalid_reason"},
      {"/api/stock/adjustments",
       R"({"variant_id":"v","kind":"damage","qty_milli":1000,"reason":"wet\u0000"})", "invalid_reason"},
      {"/api/cashups/2020-01-01/reopen", R"({"reason":"recount\u0008"})", "invalid_reason"},
  };
  int n = 0;
  for (const auto& c : refused) {
    // A fresh key for each request, so none can be answered as a repeat of an earlier one.
    auto r = shop.Call(shop.owner, "POST", c.path, c.body, "input-key-" + std::to_string(++n));
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body << " -> " << r.body;
    EXPECT_NE(r.body.find("\"" + c.code + "\""), std::string::npos) << c.path << " -> " << r.body;
  }
  // Line breaks and tabs inside a reason are white space, not refused.
  auto multi = shop.Call(shop.owner, "POST", "/api/sales/x/void", R"({"reason":"wrong\nitem\tagain"})");
  // The 404 shows that the reason passed its check and the lookup of sale "x" was reached; a
  // refused reason would have given 400.
  EXPECT_EQ(multi.status, 404) << multi.body;
}

}  // namespace
}  // namespace tavro::testing
