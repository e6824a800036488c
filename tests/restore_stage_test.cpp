// Restore staging from the outside: uploaded backup files and local
// snapshots checked into the restore folder by the real binary, the files
// made with Debian's `age` and `gzip`, and the guards of the restore routes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "backup_fixture.hpp"
#include "raw.hpp"
#include "shop_fixture.hpp"

namespace tavro::testing {
namespace {

// A small upload cap for the server under test, so that both caps are
// crossed with small files: the upload cap, and four times it unpacked.
constexpr std::size_t kCap = 1 << 20;
const std::string kCapEnv = "TAVRO_TEST_UPLOAD_CAP=" + std::to_string(kCap);
// And a limit for a body held in memory far below it, so that the uploads
// here show that they are streamed to disk rather than held.
constexpr std::size_t kBodyLimit = 64 << 10;
const std::string kBodyLimitEnv = "TAVRO_TEST_BODY_LIMIT=" + std::to_string(kBodyLimit);

std::string Recipient(const std::string& key_file) { return Output("age-keygen -y '" + key_file + "'"); }

// `plain` encrypted to `recipient` by age, through files in `dir`.
std::string AgeEncrypt(const TempDir& dir, const std::string& plain, const std::string& recipient) {
  Spit(dir.File("plain"), plain);
  const std::string cmd =
      "age -r '" + recipient + "' -o '" + dir.File("plain.age") + "' '" + dir.File("plain") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return Slurp(dir.File("plain.age"));
}

std::string Gzip(const TempDir& dir, const std::string& plain) {
  Spit(dir.File("plain"), plain);
  EXPECT_EQ(std::system(("gzip -c -n '" + dir.File("plain") + "' > '" + dir.File("plain.gz") + "'").c_str()),
            0);
  return Slurp(dir.File("plain.gz"));
}

std::string Gunzip(const TempDir& dir, const std::string& gz) {
  Spit(dir.File("in.gz"), gz);
  EXPECT_EQ(std::system(("gzip -dc '" + dir.File("in.gz") + "' > '" + dir.File("out") + "'").c_str()), 0);
  return Slurp(dir.File("out"));
}

std::string Noise(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {d[c >> 4], d[c & 15]};
  return out;
}

// The secret-key line of an age identity file.
std::string KeyText(const std::string& key_file) {
  const std::string text = Slurp(key_file);
  const std::size_t at = text.find("AGE-SECRET-KEY-1");
  return at == std::string::npos ? text : text.substr(at, text.find('\n', at) - at);
}

// Another shop: set up as "Kojo's Store" with one product and one sale, and
// enough incompressible data that its encrypted backup spans several
// chunks. Made once for the suite.
struct OtherShop {
  RunningShop shop;
  std::string gz;            // its snapshot, a .db.gz
  std::string db;            // the snapshot unpacked
  std::string key_file;      // its backup key, i.e. its recovery key
  std::string recovery_key;  // as the owner wrote it down: groups, lower case
};

std::unique_ptr<OtherShop> MakeOtherShop() {
  auto other = std::make_unique<OtherShop>();
  RunningShop& shop = other->shop;
  shop.Start({.shop_name = "Kojo's Store", .shop_phone = ""});
  if (shop.owner.empty()) return other;
  auto product = shop.Call(shop.owner, "POST", "/api/products", kRice);
  EXPECT_EQ(product.status, 201) << product.body;
  const json variant = json::parse(product.body)["variants"][0];
  const json sale{{"lines",
                   {{{"variant_id", variant["id"]},
                     {"sell_unit_id", variant["units"][0]["id"]},
                     {"qty_milli", 2000},
                     {"line_discount_pesewas", 0}}}},
                  {"cart_discount_pesewas", 0},
                  {"payments", {{{"method", "cash"}, {"amount_pesewas", 3000}}}},
                  {"cash_tendered_pesewas", 3000},
                  {"expected_total_pesewas", 3000}};
  EXPECT_EQ(shop.Call(shop.owner, "POST", "/api/sales", sale.dump(), "till-1-1").status, 201);
  Sql(DB(shop.dir()), "INSERT INTO setting (key, value_json, updated_at) VALUES ('test_padding', '\"" +
                          Hex(Noise(100000, 7)) + "\"', '')");
  const json made = ControlBackup(shop.http(), shop.dir());
  other->gz = Slurp(shop.dir().File("backups/" + made["name"].get<std::string>()));
  shop.server().Signal(SIGTERM);
  EXPECT_EQ(shop.server().Wait().value_or(-1), 0);
  other->db = Gunzip(shop.dir(), other->gz);
  other->key_file = shop.dir().File("backup.key");
  const std::string key = KeyText(other->key_file);
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i >= 16 && (i - 16) % 4 == 0) other->recovery_key += ' ';
    other->recovery_key += static_cast<char>(std::tolower(static_cast<unsigned char>(key[i])));
  }
  return other;
}

const OtherShop& Other() {
  static const std::unique_ptr<OtherShop> shop = MakeOtherShop();
  return *shop;
}

// A set-up shop, "Ama's Shop", with the small upload cap.
class RestoreStaging : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Other().gz.empty());
    ASSERT_TRUE(server_.Ready()) << server_.proc().Stderr();
    owner_ = CookieOf(server_.SetUpShop());
    ASSERT_FALSE(owner_.empty());
  }
  Reply Upload(const std::string& body, const std::string& recovery_key = "",
               const std::string& path = "/api/backup/restore/upload") {
    Http::HeaderList h{{"X-Tavro-Upload", "1"}, {"Cookie", owner_}};
    if (!recovery_key.empty()) h.emplace_back("X-Tavro-Recovery-Key", recovery_key);
    return server_.http().Do("POST", path, h, body);
  }
  std::string Own() const { return Recipient(dir_.File("backup.key")); }
  std::vector<std::string> RestoreFolder() const { return Names(dir_.File("restore")); }
  // What the live database holds of the shop.
  std::string Live() const {
    return SqlText(DB(dir_),
                   "SELECT (SELECT value_json FROM setting WHERE key = 'shop_name') || ' ' || "
                   "(SELECT count(*) FROM product) || ' ' || (SELECT count(*) FROM sale)");
  }

  // The upload sent chunked, as by a client that does not know its length
  // up front; the reply as it came.
  std::string ChunkedUpload(const std::string& body) {
    std::string wire =
        "POST /api/backup/restore/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tavro-Upload: 1\r\n"
        "Cookie: " +
        owner_ + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[32];
    for (std::size_t at = 0; at < body.size(); at += 30000) {
      const std::string part = body.substr(at, 30000);
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      wire += size + part + "\r\n";
    }
    RawConn c(server_.port());
    c.Send(wire + "0\r\n\r\n");
    return c.ReadReply(Process::kPatience);
  }
  // Waits for the restore folder to hold exactly `want`.
  bool RestoreFolderBecomes(const std::vector<std::string>& want) const {
    const auto deadline = std::chrono::steady_clock::now() + Process::kPatience;
    while (RestoreFolder() != want) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  TempDir dir_;
  Server server_{dir_, {kCapEnv, kBodyLimitEnv}};
  std::string owner_;
};

std::string Code(const Reply& r) {
  auto j = json::parse(r.body, nullptr, false);
  return j.is_object() && j.contains("error") ? j["error"].value("code", "") : "<" + r.body + ">";
}
// The body of a reply read off the wire.
std::string BodyOf(const std::string& wire) {
  const std::size_t at = wire.find("\r\n\r\n");
  return at == std::string::npos ? "" : wire.substr(at + 4);
}
std::string Message(const Reply& r) {
  auto j = json::parse(r.body, nullptr, false);
  return j.is_object() && j.contains("error") ? j["error"].value("message", "") : "";
}

// Where the payload of an age file starts: after the header's MAC line and
// the 16-byte nonce.
std::size_t PayloadStart(const std::string& age) {
  const std::size_t mac = age.find("\n--- ");
  return age.find('\n', mac + 1) + 1 + 16;
}

TEST_F(RestoreStaging, BadUploadsAreRefusedAndLeaveNothingBehind) {
  const OtherShop& other = Other();
  const std::string mine = AgeEncrypt(dir_, other.gz, Own());
  const std::size_t chunk = PayloadStart(mine) + 65536 + 16;
  ASSERT_GT(mine.size(), chunk + 1000) << "the backup must span more than one chunk";
  std::string with_trigger;
  {
    TempDir work;
    Spit(work.File("t.db"), other.db);
    Sql(work.File("t.db"), "CREATE TRIGGER sneak AFTER INSERT ON sale BEGIN SELECT 1; END");
    with_trigger = AgeEncrypt(work, Gzip(work, Slurp(work.File("t.db"))), Own());
  }
  const std::string stranger_key = dir_.File("stranger.key");
  ASSERT_EQ(std::system(("age-keygen -o '" + stranger_key + "' 2>/dev/null").c_str()), 0);

  struct Case {
    const char* name;
    std::string body;
    std::string recovery_key;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"cut inside a chunk", mine.substr(0, mine.size() - 1000), "", "damaged_backup",
       "This backup is damaged and can't be restored."},
      {"cut at a chunk boundary", mine.substr(0, chunk), "", "damaged_backup", ""},
      {"a plain .db.gz", other.gz, "", "not_a_backup", "This file isn't an Tavro backup."},
      {"random bytes", Noise(5000, 3), "", "not_a_backup", ""},
      {"empty", "", "", "not_a_backup", ""},
      {"another shop's key", AgeEncrypt(dir_, other.gz, Recipient(other.key_file)), "", "wrong_key",
       "This backup was made with a different recovery key. Enter the recovery key written down for that "
       "shop."},
      {"another shop's key and a third shop's recovery key",
       AgeEncrypt(dir_, other.gz, Recipient(other.key_file)), KeyText(stranger_key), "wrong_key", ""},
      {"a malformed recovery key", mine, "AGE-SECRET-KEY-1QQQQ", "bad_recovery_key",
       "That recovery key isn't valid. Check each group of letters."},
      {"a gzip that unpacks past four times the cap",
       AgeEncrypt(dir_, Gzip(dir_, std::string(4 * kCap + 1, 'x')), Own()), "", "upload_too_large",
       "This backup is too large to restore."},
      {"a body past the cap", Noise(kCap + 1, 5), "", "upload_too_large",
       "This file is too large to be an Tavro backup."},
      {"a schema with an extra trigger", with_trigger, "", "not_a_backup", ""},
  };
  const std::string live = Live();
  ASSERT_EQ(live, "\"Ama's Shop\" 0 0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = Upload(c.body, c.recovery_key);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(Code(r), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(Message(r), c.message);
    }
    EXPECT_EQ(RestoreFolder(), std::vector<std::string>{});
    EXPECT_EQ(Live(), live);
  }
  // The same file, whole, is a good backup.
  EXPECT_EQ(Upload(mine).status, 200);
}

TEST_F(RestoreStaging, AnUploadIsStagedWithThePreviewAndTheKeyThatOpenedIt) {
  const OtherShop& other = Other();
  auto staged = Upload(AgeEncrypt(dir_, other.gz, Own()));
  ASSERT_EQ(staged.status, 200) << staged.body;
  const json preview = json::parse(staged.body);
  EXPECT_EQ(preview["shop_name"], "Kojo's Store");
  EXPECT_EQ(preview["sales"], 1);
  EXPECT_EQ(preview["products"], 1);
  EXPECT_EQ(preview["source"], "file");
  EXPECT_TRUE(preview["last_activity_at"].is_string());
  EXPECT_EQ(RestoreFolder(), (std::vector<std::string>{"staged.db", "staged.json"}));
  EXPECT_EQ(Slurp(dir_.File("restore/staged.db")), other.db);
  const json meta = json::parse(Slurp(dir_.File("restore/staged.json")));
  EXPECT_FALSE(preview.value("staged_id", "").empty());
  EXPECT_EQ(meta, (json{{"source", "file"},
                        {"last_activity_at", preview["last_activity_at"]},
                        {"staged_id", preview["staged_id"]}}));
  EXPECT_EQ(fs::status(dir_.File("restore")).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(Live(), "\"Ama's Shop\" 0 0");

  // Another shop's file opens with its recovery key as written down; the
  // key that opened it is kept for the restore.
  const std::string theirs = AgeEncrypt(dir_, other.gz, Recipient(other.key_file));
  auto with_key = Upload(theirs, "  " + other.recovery_key + " ");
  ASSERT_EQ(with_key.status, 200) << with_key.body;
  EXPECT_EQ(json::parse(Slurp(dir_.File("restore/staged.json")))["recovery_key"], KeyText(other.key_file));
  // A recovery key beside a file the shop's own key opens is not used.
  ASSERT_EQ(Upload(AgeEncrypt(dir_, other.gz, Own()), other.recovery_key).status, 200);
  EXPECT_FALSE(json::parse(Slurp(dir_.File("restore/staged.json"))).contains("recovery_key"));

  // A confirmed restore refuses every further staging, and keeps its files.
  Spit(dir_.File("restore/pending.json"),
       R"({"staged":"staged.db","source":"file","at":"2025-01-02T03:04:05Z"})");
  auto refused = Upload(theirs, other.recovery_key);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(Code(refused), "restore_pending");
  auto local =
      server_.http().Json("POST", "/api/backup/restore/local", R"({"name":"x"})", {{"Cookie", owner_}});
  EXPECT_EQ(Code(local), "snapshot_not_found");  // the name is checked first
  EXPECT_EQ(RestoreFolder(), (std::vector<std::string>{"pending.json", "staged.db", "staged.json"}));
  EXPECT_EQ(Slurp(dir_.File("restore/staged.db")), other.db);
}

TEST_F(RestoreStaging, UploadsPastTheMemoryLimitAreStreamedToDisk) {
  const OtherShop& other = Other();
  const std::string mine = AgeEncrypt(dir_, other.gz, Own());
  ASSERT_GT(mine.size(), kBodyLimit) << "the backup must not fit in a body held in memory";
  auto staged = Upload(mine);
  ASSERT_EQ(staged.status, 200) << staged.body;
  EXPECT_EQ(json::parse(staged.body)["shop_name"], "Kojo's Store");
  EXPECT_EQ(Slurp(dir_.File("restore/staged.db")), other.db);

  const std::string chunked = ChunkedUpload(mine);
  EXPECT_EQ(chunked.rfind("HTTP/1.1 200 ", 0), 0u) << chunked;
  EXPECT_EQ(json::parse(BodyOf(chunked), nullptr, false).value("shop_name", ""), "Kojo's Store");
  EXPECT_EQ(RestoreFolder(), (std::vector<std::string>{"staged.db", "staged.json"}));

  // Every other route still holds its body in memory, within the limit.
  RawConn json_route(server_.port());
  json_route.Send(
      "POST /api/backup/restore/local HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/json\r\nCookie: " +
      owner_ + "\r\nContent-Length: " + std::to_string(kBodyLimit + 1) + "\r\n\r\n");
  std::string refused;
  EXPECT_TRUE(json_route.ReadUntilClosed(Process::kPatience, &refused));
  EXPECT_EQ(refused.rfind("HTTP/1.1 413 ", 0), 0u) << refused;
}

TEST_F(RestoreStaging, AnUploadPastTheCapOrCutShortLeavesNothingBehind) {
  const std::string live = Live();
  // Past the cap in chunks: refused once the cap is crossed, what was saved
  // of it removed.
  const std::string past = ChunkedUpload(Noise(kCap + 40000, 9));
  EXPECT_EQ(past.rfind("HTTP/1.1 400 ", 0), 0u) << past;
  EXPECT_EQ(json::parse(BodyOf(past), nullptr, false)["error"]["message"],
            "This file is too large to be an Tavro backup.");
  EXPECT_EQ(RestoreFolder(), std::vector<std::string>{});

  // A client that goes away half-way through, while the upload is being
  // saved.
  const std::string mine = AgeEncrypt(dir_, Other().gz, Own());
  {
    RawConn cut(server_.port());
    cut.Send("POST /api/backup/restore/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tavro-Upload: 1\r\nCookie: " +
             owner_ + "\r\nContent-Length: " + std::to_string(mine.size()) + "\r\n\r\n" +
             mine.substr(0, mine.size() / 2));
    ASSERT_TRUE(RestoreFolderBecomes({"upload.tmp"}));
  }
  EXPECT_TRUE(RestoreFolderBecomes({})) << ::testing::PrintToString(RestoreFolder());
  EXPECT_EQ(Live(), live);
  // The server goes on, and the next upload is staged.
  EXPECT_EQ(Upload(mine).status, 200);
}

TEST_F(RestoreStaging, ALocalSnapshotIsStagedByItsListedName) {
  const std::string name = server_.Backup()["name"];
  Spit(dir_.File("backups/pre-migrate-20250101T000000Z.db.gz"), Slurp(dir_.File("backups/" + name)));
  const auto local = [&](const std::string& body) {
    return server_.http().Json("POST", "/api/backup/restore/local", body, {{"Cookie", owner_}});
  };
  auto staged = local(json{{"name", name}}.dump());
  ASSERT_EQ(staged.status, 200) << staged.body;
  const json preview = json::parse(staged.body);
  EXPECT_EQ(preview["shop_name"], "Ama's Shop");
  EXPECT_EQ(preview["source"], name);
  EXPECT_EQ(preview["sales"], 0);
  EXPECT_EQ(json::parse(Slurp(dir_.File("restore/staged.json")))["source"], name);

  for (const std::string& other : {std::string("pre-migrate-20250101T000000Z.db.gz"), "../backups/" + name,
                                   std::string("tavro-20000101T000000Z.db.gz")}) {
    auto missing = local(json{{"name", other}}.dump());
    EXPECT_EQ(missing.status, 404) << other;
    EXPECT_EQ(Code(missing), "snapshot_not_found");
  }
  EXPECT_EQ(Code(local(R"({"name":")" + name + R"(","extra":1})")), "bad_json");
  // A snapshot that went bad in its folder is refused, and the earlier
  // staging is gone with it.
  Spit(dir_.File("backups/" + name), "\x1f\x8b" + std::string("cut"));
  EXPECT_EQ(Code(local(json{{"name", name}}.dump())), "damaged_backup");
  EXPECT_EQ(RestoreFolder(), std::vector<std::string>{});
}

// Two tabs stage one after the other: a confirmation names the preview it
// was given, and only the staging that is still there is applied.
TEST_F(RestoreStaging, AConfirmationAppliesOnlyThePreviewItNames) {
  const std::string name = server_.Backup()["name"];
  const auto stage = [&] {
    auto r = server_.http().Json("POST", "/api/backup/restore/local", json{{"name", name}}.dump(),
                                 {{"Cookie", owner_}});
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false).value("staged_id", "");
  };
  const std::string first = stage(), second = stage();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  const auto confirm = [&](const std::string& body) {
    return server_.http().Json("POST", "/api/backup/restore/confirm", body, {{"Cookie", owner_}});
  };
  auto stale = confirm(json{{"staged_id", first}}.dump());
  EXPECT_EQ(stale.status, 409) << stale.body;
  EXPECT_EQ(Code(stale), "restore_changed");
  EXPECT_EQ(Message(stale), "Another backup was staged after this one. Check it again.");
  EXPECT_EQ(Code(confirm(R"({"staged_id":1})")), "bad_json");
  EXPECT_EQ(RestoreFolder(), (std::vector<std::string>{"staged.db", "staged.json"})) << "nothing confirmed";

  auto done = confirm(json{{"staged_id", second}}.dump());
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(json::parse(done.body), (json{{"restarting", true}}));
  ASSERT_TRUE(server_.proc().WaitReady(1)) << server_.proc().Stderr();
}

TEST_F(RestoreStaging, RoutesKeepToTheirRoles) {
  const Http http = server_.http();
  const std::string manager = SignIn(http, owner_, "Esi", "manager");
  const std::string cashier = SignIn(http, owner_, "Kofi", "cashier");
  const Http::HeaderList up{{"X-Tavro-Upload", "1"}};
  for (const std::string& who : {manager, cashier, std::string()}) {
    const int want = who.empty() ? 401 : 403;
    Http::HeaderList h = up;
    h.emplace_back("Cookie", who);
    EXPECT_EQ(http.Do("POST", "/api/backup/restore/upload", h, "x").status, want);
    EXPECT_EQ(http.Json("POST", "/api/backup/restore/local", R"({"name":"x"})", {{"Cookie", who}}).status,
              want);
    EXPECT_EQ(http.Json("POST", "/api/backup/restore/confirm", "", {{"Cookie", who}}).status, want);
  }
  // The upload header comes before any other check.
  for (const char* path : {"/api/backup/restore/upload", "/api/setup/restore/upload"}) {
    for (const char* value : {"", "yes"}) {
      Http::HeaderList h{{"Cookie", owner_}};
      if (*value) h.emplace_back("X-Tavro-Upload", value);
      EXPECT_EQ(Code(http.Do("POST", path, h, "x")), "upload_header_required") << path;
    }
  }
  EXPECT_EQ(Code(http.Do("POST", "/api/backup/restore/local", {{"Cookie", owner_}}, R"({"name":"x"})")),
            "json_required");
  auto unstaged = http.Json("POST", "/api/backup/restore/confirm", "", {{"Cookie", owner_}});
  EXPECT_EQ(unstaged.status, 409);
  EXPECT_EQ(Code(unstaged), "restore_not_staged");
  // Once the shop is set up, the first-run routes are closed.
  EXPECT_EQ(Code(http.Do("POST", "/api/setup/restore/upload", up, "x")), "already_set_up");
  EXPECT_EQ(Code(http.Json("POST", "/api/setup/restore/confirm", "")), "already_set_up");
}

TEST_F(RestoreStaging, AFullDiskIsNotFilled) {
  TempDir dir;
  Server s(dir, {kCapEnv, "TAVRO_TEST_FREE_BYTES=" + std::to_string(100 << 20)});
  ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
  const std::string owner = CookieOf(s.SetUpShop());
  auto r = s.http().Do("POST", "/api/backup/restore/upload", {{"X-Tavro-Upload", "1"}, {"Cookie", owner}},
                       AgeEncrypt(dir, Other().gz, Recipient(dir.File("backup.key"))));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(Code(r), "not_enough_space");
  // A local snapshot is checked before it is unpacked.
  const std::string name = s.Backup()["name"];
  auto local =
      s.http().Json("POST", "/api/backup/restore/local", json{{"name", name}}.dump(), {{"Cookie", owner}});
  EXPECT_EQ(Code(local), "not_enough_space");
  EXPECT_EQ(Names(dir.File("restore")), std::vector<std::string>{});
}

// A server whose backup key is unusable still stages a backup that the
// recovery key opens.
TEST(RestoreWithoutAKey, OnlyTheRecoveryKeyOpensTheFile) {
  const OtherShop& other = Other();
  ASSERT_FALSE(other.gz.empty());
  TempDir dir;
  Spit(dir.File("backup.key"), "damaged\n");
  Server s(dir);
  ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
  const std::string owner = CookieOf(s.SetUpShop());
  const std::string theirs = AgeEncrypt(dir, other.gz, Recipient(other.key_file));
  Http::HeaderList h{{"X-Tavro-Upload", "1"}, {"Cookie", owner}};
  auto refused = s.http().Do("POST", "/api/backup/restore/upload", h, theirs);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(Code(refused), "backup_key_unavailable");
  h.emplace_back("X-Tavro-Recovery-Key", other.recovery_key);
  auto staged = s.http().Do("POST", "/api/backup/restore/upload", h, theirs);
  ASSERT_EQ(staged.status, 200) << staged.body;
  EXPECT_EQ(json::parse(Slurp(dir.File("restore/staged.json")))["recovery_key"], KeyText(other.key_file));
}

// A new installation restores another shop's backup from the first-run
// screen, without an account: after the restart it is that shop.
TEST(RestoreAtSetup, ABackupIsRestoredBeforeAnyAccountExists) {
  const OtherShop& other = Other();
  ASSERT_FALSE(other.gz.empty());
  TempDir dir;
  Server s(dir);
  ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
  const Http http = s.http();
  const std::string theirs = AgeEncrypt(dir, other.gz, Recipient(other.key_file));
  const Http::HeaderList up{{"X-Tavro-Upload", "1"}};
  EXPECT_EQ(Code(http.Do("POST", "/api/setup/restore/upload", up, theirs)), "wrong_key");
  Http::HeaderList with_key = up;
  with_key.emplace_back("X-Tavro-Recovery-Key", other.recovery_key);
  auto staged = http.Do("POST", "/api/setup/restore/upload", with_key, theirs);
  ASSERT_EQ(staged.status, 200) << staged.body;
  EXPECT_EQ(json::parse(staged.body)["shop_name"], "Kojo's Store");
  auto stale = http.Json("POST", "/api/setup/restore/confirm", R"({"staged_id":"another"})");
  EXPECT_EQ(stale.status, 409) << stale.body;
  EXPECT_EQ(Code(stale), "restore_changed");

  // Without a body, whatever is staged is applied.
  auto confirmed = http.Json("POST", "/api/setup/restore/confirm", "");
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  EXPECT_EQ(json::parse(confirmed.body), (json{{"restarting", true}}));
  auto again = s.proc().WaitReady(1);
  ASSERT_TRUE(again) << s.proc().Stderr();
  const Http restarted(again->port);
  auto status = restarted.Get("/api/setup/status");
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(json::parse(status.body), (json{{"configured", true}, {"shop_name", "Kojo's Store"}}));
  EXPECT_EQ(KeyText(dir.File("backup.key")), KeyText(other.key_file));
  EXPECT_EQ(Code(restarted.Do("POST", "/api/setup/restore/upload", up, theirs)), "already_set_up");
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace
}  // namespace tavro::testing
