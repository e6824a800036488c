/*
 * Drives the system routes in process, with no socket: a fixture builds the handler over a real
 * migrated database and a real config file in a temporary directory, and each test sends a request
 * and inspects the response object. What the server would do later, running the after-sent
 * callback or the body stream, is left to the test, which can therefore check the state before and
 * after. The fixture's stubs read its fields at call time, so a test changes a field to make the
 * next request fail. Refusals are checked by what they leave behind: audit rows, save count and
 * the bytes of config.json.
 */
#include "system/handler.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "logging/logging.hpp"
#include "system/fixture_test.hpp"
#include "system/lan.hpp"
#include "system/notices.hpp"
#include "system/zip_reader_test.hpp"
#include "users/auth.hpp"

namespace tavro::system {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using users::Role;

// A config store over the real file that can be told to fail its saves.
class FlakyStore final : public ConfigStore {
 public:
  // Both stores work on the same directory, so what the handler saves can be read back from disk
  // with Load.
  explicit FlakyStore(std::string dir) : inner_(std::move(dir)) {}
  Result<config::Config> Load() override { return inner_.Load(); }
  Result<void> Save(const config::Config& cfg) override {
    // Counted before the failure check, so a refused save counts as an attempt. The file that the
    // first Load creates is written inside the inner store and does not count.
    ++saves;
    if (fail_save) return Fail("write config.json: disk full");
    return inner_.Save(cfg);
  }
  bool fail_save = false;
  int saves = 0;

 private:
  DirConfigStore inner_;
};

// Holds the state the stubs share with the tests. The handler keeps a raw pointer to the pool and
// its lambdas capture the fixture, so neither may be gone while the handler can still be called.
class HandlerTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    pool_ = std::move(db::Open(Dir() + "/tavro.db").value());
    ASSERT_TRUE(db::Migrate(*pool_));
    ASSERT_TRUE(pool_->Read([](db::Conn& c) {
      return c.Exec(
          "INSERT INTO user (id, name, role, pin_hash, created_at) VALUES "
          "('u-owner', 'Ama', 'owner', 'x', '2025-01-01T00:00:00.000000Z')");
    }));
    store_ = std::make_shared<FlakyStore>(Dir());
    ASSERT_TRUE(store_->Load());  // creates config.json
    Rebuild();
  }
  void TearDown() override {
    // The handler goes first because it points into the pool, and the pool closes before the base
    // class tears down the directory holding its file.
    handler_ = nullptr;
    pool_.reset();
    TempDirTest::TearDown();
  }

  // Mounts the routes under /api with no guard in front of them, so a request carries just the
  // user that Send attaches. The info stub always says LAN mode is off and the port is 47999,
  // whatever config.json holds.
  void Rebuild() {
    Deps d;
    d.data_dir = Dir();
    d.info = [this]() -> Result<Info> {
      if (!info_error_.empty()) return Fail(info_error_);
      return Info{"1.0.0", "linux", "amd64", "GCC 12.2.0", Dir(), 47999, false, "inst", 0, 6};
    };
    d.restart = [this] { ++restarts_; };
    d.config = store_;
    d.db = pool_.get();
    d.configured = [this]() -> Result<bool> {
      if (configured_error_) return Fail("setup status: database is locked");
      return configured_;
    };
    api::Router root;
    root.Route("/api", [&](api::Router& a) { NewHandler(std::move(d)).Routes(a); });
    handler_ = root.Build();
  }

  // Passing nullopt as the role sends a request with no user at all. Other roles keep the id
  // "u-owner", so a refusal comes from the role alone.
  httpx::Response Send(std::string method, std::string path, std::optional<Role> role = Role::Owner,
                       std::string body = "") {
    httpx::Request r;
    r.method = std::move(method);
    r.path = path;
    r.target = path;
    r.body = std::move(body);
    r.remote_addr = "127.0.0.1";
    if (role) users::WithUser(r, users::User{"u-owner", "Ama", *role, true, {}});
    httpx::Response w;
    handler_(r, w);
    return w;
  }

  // Counts the whole table, which is enough because every test starts with its own database.
  std::int64_t AuditRows() {
    return pool_
        ->Read([](db::Conn& c) -> Result<std::int64_t> {
          auto row = TRY(c.QueryRow("SELECT count(*) FROM audit_log"));
          return row->Int(0);
        })
        .value();
  }
  static std::string Code(const httpx::Response& w) {
    // Parsing with exceptions off turns a body that is not JSON into a discarded value, which is
    // no object and so gives "". A body of {"error":{"code":"forbidden"}} gives "forbidden".
    const auto j = nlohmann::json::parse(w.body, nullptr, false);
    return j.is_object() && j.contains("error") ? j["error"].value("code", "") : "";
  }

  std::unique_ptr<db::Pool> pool_;
  std::shared_ptr<FlakyStore> store_;
  httpx::Handler handler_;
  std::string info_error_;
  bool configured_ = true;
  bool configured_error_ = false;
  std::atomic<int> restarts_{0};
};

// The requests are ones that would succeed for an owner: the notice exists and the body is a valid
// switch. If a role check let one through, the notice count or the audit count at the end would
// show it.
TEST_F(HandlerTest, RoleGroups) {
  ASSERT_TRUE(AddNotice(Dir(), {"n1", "restored", "Restored.", {}}));
  struct Case {
    const char* method;
    const char* path;
    std::optional<Role> role;
    int want;
  } cases[] = {
      {"GET", "/api/system/notices", Role::Manager, 200},
      {"GET", "/api/system/notices", Role::Cashier, 403},
      {"GET", "/api/system/notices", std::nullopt, 403},
      {"POST", "/api/system/notices/n1/dismiss", Role::Manager, 403},
      {"GET", "/api/system/lan", Role::Manager, 403},
      {"PUT", "/api/system/lan", Role::Manager, 403},
      {"GET", "/api/system/diagnostics", Role::Manager, 403},
      {"GET", "/api/system/diagnostics", Role::Cashier, 403},
      {"GET", "/api/system/lan", Role::Owner, 200},
  };
  for (const Case& c : cases) {
    // The same body goes with each request, though it matters to the PUT alone.
    const auto w = Send(c.method, c.path, c.role, "{\"enabled\":true}");
    EXPECT_EQ(w.status, c.want) << c.method << " " << c.path;
    if (c.want == 403) {
      EXPECT_EQ(Code(w), "forbidden") << c.path;
    }
  }
  EXPECT_EQ(ListNotices(Dir()).value().size(), 1u);
  EXPECT_EQ(AuditRows(), 0);
}

// Compares the raw body, so the field order and the closing newline are part of what is checked.
TEST_F(HandlerTest, LANReadWhenOffHasNoURLs) {
  const auto w = Send("GET", "/api/system/lan");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"enabled\":false,\"port\":47999,\"urls\":[]}\n");
}

TEST_F(HandlerTest, LANReadWhenOnListsTheMachinesAddresses) {
  // Saves straight through the store, bypassing the handler. The info stub still reports LAN mode
  // off, so an "enabled" of true can come only from the saved config.
  auto cfg = store_->Load().value();
  cfg.lan_mode = true;
  ASSERT_TRUE(store_->Save(cfg));
  const auto w = Send("GET", "/api/system/lan");
  ASSERT_EQ(w.status, 200);
  const auto j = nlohmann::ordered_json::parse(w.body);
  EXPECT_EQ(j["enabled"], true);
  // Starts as an explicit array: on a machine with no LAN address nothing is pushed, and a default
  // value would be null, which does not equal [].
  nlohmann::ordered_json want = nlohmann::ordered_json::array();
  const auto addrs = LANAddresses();
  ASSERT_TRUE(addrs);
  for (const auto& a : *addrs) want.push_back("http://" + a + ":47999");
  EXPECT_EQ(j["urls"], want);

  // The stub reads this field when called, so the handler already built starts failing without a
  // rebuild.
  info_error_ = "no info";
  EXPECT_EQ(Send("GET", "/api/system/lan").status, 500);
}

// In turn: empty, not JSON, not an object, a number where a bool belongs, an unknown extra field,
// and a key in the wrong case. The last two show that field names must match exactly.
TEST_F(HandlerTest, LANSwitchRefusesBadBodies) {
  for (const char* body :
       {"", "nope", "[]", "{\"enabled\":1}", "{\"enabled\":true,\"port\":1}", "{\"Enabled\":true}"}) {
    const auto w = Send("PUT", "/api/system/lan", Role::Owner, body);
    EXPECT_EQ(w.status, 400) << body;
    EXPECT_EQ(Code(w), "bad_json") << body;
  }
  EXPECT_EQ(store_->saves, 0);
}

// A fresh config has LAN mode off, so asking for false changes nothing. No after-sent callback
// means no restart, and comparing the file's text catches a rewrite that the save counter would
// miss.
TEST_F(HandlerTest, LANSwitchToTheSameValueDoesNothing) {
  const std::string before = Get("config.json");
  const auto w = Send("PUT", "/api/system/lan", Role::Owner, "{\"enabled\":false}");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"restarting\":false}\n");
  EXPECT_FALSE(w.after_sent);
  EXPECT_EQ(AuditRows(), 0);
  EXPECT_EQ(store_->saves, 0);
  EXPECT_EQ(Get("config.json"), before);
}

TEST_F(HandlerTest, LANOnNeedsAShopThatIsSetUp) {
  configured_ = false;
  auto w = Send("PUT", "/api/system/lan", Role::Owner, "{\"enabled\":true}");
  EXPECT_EQ(w.status, 409);
  EXPECT_EQ(Code(w), "setup_incomplete");
  EXPECT_THAT(w.body, HasSubstr("Finish setting up the shop first."));

  // A set-up check that fails must answer 500 and not pass for "not set up", which would answer
  // 409.
  configured_error_ = true;
  w = Send("PUT", "/api/system/lan", Role::Owner, "{\"enabled\":true}");
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(AuditRows(), 0);
  EXPECT_EQ(store_->saves, 0);
  EXPECT_FALSE(store_->Load().value().lan_mode);
}

TEST_F(HandlerTest, LANSwitchRecordsSavesAndRestartsAfterTheAnswer) {
  // Kept to show that the switch changes one field and carries the port and instance id over.
  const auto old = store_->Load().value();
  auto w = Send("PUT", "/api/system/lan", Role::Owner, "{\"enabled\":true}");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, "{\"restarting\":true}\n");
  EXPECT_EQ(restarts_, 0);  // not before the answer is out
  ASSERT_TRUE(w.after_sent);
  // Plays the transport's part: the callback is what a server runs once the answer is out.
  w.after_sent();
  EXPECT_EQ(restarts_, 1);

  const auto now = store_->Load().value();
  EXPECT_TRUE(now.lan_mode);
  EXPECT_EQ(now.port, old.port);
  EXPECT_EQ(now.instance_id, old.instance_id);

  const auto rows =
      pool_
          ->Read([](db::Conn& c) {
            // The column order here fixes the indexes below, from user_id at 0 to after_json at 5.
            // The two JSON columns hold the bare values false and true as text.
            return c.Query(
                "SELECT user_id, action, entity, entity_id, before_json, after_json FROM audit_log");
          })
          .value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Text(0), "u-owner");
  EXPECT_EQ(rows[0].Text(1), "system.lan_mode");
  EXPECT_EQ(rows[0].Text(2), "config");
  EXPECT_EQ(rows[0].Text(3), "lan_mode");
  EXPECT_EQ(rows[0].Text(4), "false");
  EXPECT_EQ(rows[0].Text(5), "true");

  // Turning it off needs no set-up shop.
  configured_ = false;
  w = Send("PUT", "/api/system/lan", Role::Owner, "{\"enabled\":false}");
  EXPECT_EQ(w.status, 200);
  EXPECT_FALSE(store_->Load().value().lan_mode);
  // One row for each of the two switches.
  EXPECT_EQ(AuditRows(), 2);
}

// The audit row and the save stand or fall together, so a refused save must leave no row behind,
// as well as no changed file and no restart.
TEST_F(HandlerTest, LANSwitchWithAFailedSaveLeavesNoTrace) {
  const std::string before = Get("config.json");
  store_->fail_save = true;
  const auto w = Send("PUT", "/api/system/lan", Role::Owner, "{\"enabled\":true}");
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(Code(w), "internal");
  EXPECT_FALSE(w.after_sent);
  EXPECT_EQ(AuditRows(), 0);
  EXPECT_EQ(Get("config.json"), before);
}

TEST_F(HandlerTest, LANSwitchWhoseCommitFailsPutsConfigBack) {
  // A row that breaks a deferred foreign key is only refused at COMMIT, after
  // config.json has been saved.
  ASSERT_TRUE(pool_->Read([](db::Conn& c) {
    // No user has the id 'nobody', so each audit insert plants a broken reference through the
    // trigger. Being deferred, it lets the insert itself succeed, and the handler goes on to save
    // before the commit fails.
    return c.ExecScript(
        "CREATE TABLE trap (ref TEXT REFERENCES user(id) DEFERRABLE INITIALLY DEFERRED);"
        "CREATE TRIGGER audit_trap AFTER INSERT ON audit_log BEGIN INSERT INTO trap VALUES ('nobody'); END;");
  }));
  const std::string before = Get("config.json");
  logging::Capture cap;
  const auto w = Send("PUT", "/api/system/lan", Role::Owner, "{\"enabled\":true}");
  EXPECT_EQ(w.status, 500);
  EXPECT_FALSE(w.after_sent);
  EXPECT_EQ(store_->saves, 2);  // the switch, then the repair
  EXPECT_EQ(AuditRows(), 0);
  EXPECT_EQ(Get("config.json"), before);
  EXPECT_FALSE(store_->Load().value().lan_mode);
}

TEST_F(HandlerTest, NoticesListAndDismiss) {
  EXPECT_EQ(Send("GET", "/api/system/notices").body, "[]\n");
  // Half a second past midnight, so the expected text ends in ".5Z" with the fraction's trailing
  // zeros dropped.
  const Instant at = std::chrono::sys_days(std::chrono::year(2025) / 1 / 2) + std::chrono::milliseconds(500);
  ASSERT_TRUE(AddNotice(Dir(), {"n1", "update_ready", "An update is ready.", at}));

  auto w = Send("GET", "/api/system/notices", Role::Manager);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body,
            "[{\"id\":\"n1\",\"kind\":\"update_ready\",\"message\":\"An update is ready.\","
            "\"at\":\"2025-01-02T00:00:00.5Z\"}]\n");

  w = Send("POST", "/api/system/notices/n1/dismiss");
  EXPECT_EQ(w.status, 204);
  EXPECT_EQ(w.body, "");
  // Dismissing removes the notice, so a second try finds nothing and answers 404 instead of
  // repeating the 204.
  w = Send("POST", "/api/system/notices/n1/dismiss");
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(Code(w), "notice_not_found");
  EXPECT_EQ(Send("GET", "/api/system/notices").body, "[]\n");
}

TEST_F(HandlerTest, DiagnosticsStreamsAZipNamedInLocalTime) {
  Put("backups/a.db.gz", "12345");
  auto w = Send("GET", "/api/system/diagnostics");
  ASSERT_EQ(w.status, 200);
  EXPECT_EQ(w.Header("Content-Type"), "application/zip");
  const std::string cd = w.Header("Content-Disposition");
  // The name holds the current time, so its length is checked against a sample, eight date digits,
  // a dash and four time digits, and then its fixed start and end.
  ASSERT_EQ(cd.size(), std::string("attachment; filename=\"tavro-diagnostics-20250102-1504.zip\"").size())
      << cd;
  EXPECT_EQ(cd.rfind("attachment; filename=\"tavro-diagnostics-", 0), 0u) << cd;
  EXPECT_EQ(cd.substr(cd.size() - 5), ".zip\"");
  ASSERT_TRUE(w.stream);
  EXPECT_EQ(w.body, "");

  std::string bytes;
  ASSERT_TRUE(w.stream([&](std::string_view b) {
    bytes.append(b);
    return true;
  }));
  const auto zip = testing::ReadZip(bytes);
  ASSERT_EQ(zip.error, "");
  // With no logs put in place there are two entries: the info JSON, then the backup list, where
  // each line is a name, a tab and a size. The five bytes of "12345" give 5.
  ASSERT_EQ(zip.entries.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(zip.entries[0].data)["port"], 47999);
  EXPECT_EQ(zip.entries[1].data, "a.db.gz\t5\n");

  // A failure once bytes are out is logged and handed to the transport,
  // which aborts the connection.
  logging::Capture cap;
  int calls = 0;
  // Runs the stream a second time with a sink that takes the first chunk and refuses the second,
  // as when a client goes away midway.
  const auto cut = w.stream([&](std::string_view) { return ++calls < 2; });
  EXPECT_FALSE(cut);
  const auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 1u);
  const auto rec = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(rec["level"], "ERROR");
  EXPECT_EQ(rec["msg"], "diagnostics zip failed");
  EXPECT_TRUE(rec.contains("err"));
}

// The info is fetched before the reply is committed to being a zip, so this failure can still be
// an ordinary JSON error with no download header.
TEST_F(HandlerTest, DiagnosticsInfoFailureIsAJSONError) {
  info_error_ = "read config: denied";
  logging::Capture cap;
  const auto w = Send("GET", "/api/system/diagnostics");
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(Code(w), "internal");
  EXPECT_FALSE(w.stream);
  EXPECT_EQ(w.Header("Content-Disposition"), "");
}

}  // namespace
}  // namespace tavro::system
