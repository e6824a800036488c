// Cloud copies from the outside: the real binary, a real S3-compatible server
// that checks signatures, and Debian's `age` to open what was uploaded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "backup_fixture.hpp"
#include "s3_server.hpp"

namespace tavro::testing {
namespace {

// Runs the real server against a local S3-compatible one and follows a backup from the saved
// settings to the object in the bucket. Shop holds the server and the owner's cookie; the helpers
// read what the server leaves on disk, such as its settings, its upload state and its temporary
// files. Uploads run in the background, so the tests save settings, wait with WaitFor until the
// status or a file shows the result, and then compare. Stopping or killing the storage server at a
// chosen moment produces the interrupted uploads.
constexpr const char* kKeyID = "TAVROTESTKEY42";
// Searched for as it stands in logs, answers and audit rows. It goes straight into an SQL LIKE
// pattern, so it must not contain a quote, % or _.
constexpr const char* kSecret = "s3an5w/Upbln+8ClJ";
constexpr const char* kBucket = "shop";

// Polls `done` every 50 ms for up to `limit`.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds limit = Process::kPatience) {
  // The steady clock keeps the limit right even if the machine's time is changed during the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One more look after the deadline, so a result that arrived during the last sleep still counts.
  return done();
}

// The region is left empty, which the server turns into "auto". An empty `secret` asks it to keep
// the one already stored.
json Settings(const std::string& endpoint, const std::string& prefix, const std::string& secret,
              bool enabled = true) {
  return {{"enabled", enabled},         {"endpoint", endpoint}, {"region", ""},
          {"bucket", kBucket},          {"prefix", prefix},     {"access_key_id", kKeyID},
          {"secret_access_key", secret}};
}

// One run of the server on `dir`, which must outlive it because only a reference is kept. A second
// Shop on the same directory, once the first has stopped, acts as a restart. The owner's cookie
// must be set through SetUp or UseOwner before the calls that send it.
class Shop {
 public:
  explicit Shop(const TempDir& dir) : dir_(dir), server_(dir) {
    // A constructor can't use the ASSERT macros, since they return from the function, so a server
    // that didn't start is only recorded as a failure here.
    EXPECT_TRUE(server_.Ready()) << server_.proc().Stderr();
  }
  Http http() const { return server_.http(); }
  Server& server() { return server_; }
  // For a new directory only: it creates the shop and keeps the owner's cookie for the later
  // calls.
  std::string SetUp() { return owner_ = CookieOf(server_.SetUpShop()); }
  // Saving enabled settings also starts an upload, so the tests use this to trigger a run as well.
  Reply Put(const json& settings) const {
    return http().Json("PUT", "/api/backup/cloud", settings.dump(), {{"Cookie", owner_}});
  }
  json Status() const {
    return json::parse(http().Get("/api/backup/status", {{"Cookie", owner_}}).body)["cloud"];
  }
  // Returns the file name under backups/, from which ObjectKey works out where the upload must
  // land.
  std::string SnapshotNow() const {
    auto r = http().Json("POST", "/api/backup/now", "", {{"Cookie", owner_}});
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body)["snapshot"]["name"];
  }
  // A change to the shop, so the next snapshot is a new file.
  void Change(const std::string& name) const {
    auto r = http().Json("POST", "/api/users", R"({"name":")" + name + R"(","role":"cashier","pin":"5678"})",
                         {{"Cookie", owner_}});
    EXPECT_EQ(r.status, 201) << r.body;
  }
  // For a directory whose shop already exists: the cookie comes from a sign-in instead of the
  // set-up.
  void UseOwner(std::string cookie) { owner_ = std::move(cookie); }
  const std::string& owner() const { return owner_; }

 private:
  const TempDir& dir_;
  Server server_;
  std::string owner_;
};

std::string InstanceID(const TempDir& dir) {
  return json::parse(Slurp(dir.File("config.json")))["instance_id"];
}

// backups/<prefix>/<instance id>/<YYYY>/<MM>/<name>.age
std::string ObjectKey(const TempDir& dir, const std::string& prefix, const std::string& snapshot) {
  // Skips the six characters of "tavro-". From tavro-20250131T... the stamp begins 20250131, which
  // gives the folders 2025 and 01.
  const std::string stamp = snapshot.substr(6);  // tavro-YYYYMMDDT...
  return prefix + "/" + InstanceID(dir) + "/" + stamp.substr(0, 4) + "/" + stamp.substr(4, 2) + "/" +
         snapshot + ".age";
}

// The temporary files an upload keeps in the data directory. One appearing shows that an upload
// has begun; none may remain once it has ended, whether it worked or not.
std::vector<std::string> PartFiles(const TempDir& dir) { return Names(dir.path(), "cloud-upload-"); }

// The newest snapshot's name.
std::string Newest(const TempDir& dir) {
  // The names carry their time from the year downwards, so the greatest string is the newest
  // snapshot. Stays empty when there is none.
  std::string newest;
  for (const std::string& n : Names(dir.path() + "/backups", "tavro-"))
    if (n.ends_with(".db.gz")) newest = std::max(newest, n);
  return newest;
}

// Whether bytes sent to `port` on this machine wait there unread, as the
// kernel's table of TCP connections shows: a stopped server's connections
// that it never accepted included.
bool BytesWaitAt(int port) {
  // Linux only, and this table lists IPv4 sockets only, so the storage server must be reached over
  // IPv4.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // "sl local_address rem_address st tx_queue:rx_queue ...", in hex.
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const auto port_at = local.find(':');
    const auto rx_at = queues.find(':');
    // State 01 is an established connection. The listening socket has the same port but must be
    // passed over, because its receive column counts waiting connections, not bytes.
    if (state != "01" || port_at == std::string::npos || rx_at == std::string::npos) continue;
    // Ports and queue sizes are in hex: a local address ending in :2328 is port 9000. Matching the
    // local side picks the server's end of the connection, and the part after the colon in the
    // queues is what it has not yet read.
    if (std::stoi(local.substr(port_at + 1), nullptr, 16) == port &&
        std::stoul(queues.substr(rx_at + 1), nullptr, 16) > 0)
      return true;
  }
  return false;
}

std::string AgeDecrypt(const TempDir& dir, const std::string& file) {
  const std::string out = dir.File("age-out");
  std::error_code ec;
  // Clears the output of an earlier call, so what is read below can only come from this run. A
  // missing file is no error here.
  fs::remove(out, ec);
  const std::string cmd =
      "age -d -i '" + dir.File("backup.key") + "' -o '" + out + "' '" + file + "' 2>/dev/null";
  // The marker can't equal a snapshot's bytes, so a failed decryption shows up as a plain mismatch
  // in the caller's comparison.
  if (std::system(cmd.c_str()) != 0) return "<age failed>";
  return Slurp(out);
}

TEST(CloudSettings, CheckedSavedAndNeverShowTheSecret) {
  TempDir dir;
  Shop shop(dir);
  const std::string owner = shop.SetUp();
  const Http http = shop.http();
  const std::string manager = SignIn(http, owner, "Esi", "manager");

  auto got = http.Get("/api/backup/cloud", {{"Cookie", owner}});
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.Header("Cache-Control"), "no-store");
  // The whole answer is compared, so any further field would fail the test. Whether a secret is
  // stored shows only as `secret_set`.
  EXPECT_EQ(json::parse(got.body), json({{"enabled", false},
                                         {"endpoint", ""},
                                         {"region", "auto"},
                                         {"bucket", ""},
                                         {"prefix", ""},
                                         {"access_key_id", ""},
                                         {"secret_set", false}}));
  // A manager may neither read, save nor test the settings.
  EXPECT_EQ(http.Get("/api/backup/cloud", {{"Cookie", manager}}).status, 403);
  EXPECT_EQ(http.Json("PUT", "/api/backup/cloud", "{}", {{"Cookie", manager}}).status, 403);
  EXPECT_EQ(http.Json("POST", "/api/backup/cloud/test", "", {{"Cookie", manager}}).status, 403);

  struct Case {
    json body;
    const char* code;
  };
  const json good = Settings("https://s3.example.com", "", kSecret);
  // Changes a single field of settings that are otherwise valid, so each refusal below has just
  // one possible cause.
  auto with = [&](const char* key, json value) {
    json b = good;
    b[key] = std::move(value);
    return b;
  };
  // Plain http is refused for other machines, and the local name counts only in lower case. An
  // endpoint may carry no path, query or user name. A bucket of blanks counts as empty, and an
  // unknown field is an error instead of being ignored.
  const std::vector<Case> refused = {
      {with("endpoint", "http://shop-pc.lan:9000"), "invalid_endpoint"},
      {with("endpoint", "http://LOCALHOST:9000"), "invalid_endpoint"},
      {with("endpoint", "https://s3.example.com/shop"), "invalid_endpoint"},
      {with("endpoint", "https://s3.example.com/?a=1"), "invalid_endpoint"},
      {with("endpoint", "https://me@s3.example.com"), "invalid_endpoint"},
      {with("endpoint", "ftp://s3.example.com"), "invalid_endpoint"},
      {with("endpoint", ""), "invalid_endpoint"},
      {with("bucket", " "), "invalid_bucket"},
      {with("access_key_id", ""), "missing_credentials"},
      {with("secret_access_key", ""), "missing_credentials"},
      {with("colour", "red"), "bad_json"},
  };
  for (const Case& c : refused) {
    auto r = shop.Put(c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_NE(r.body.find(c.code), std::string::npos) << c.body.dump() << " " << r.body;
  }
  // Not one of the refused settings may have reached the disk.
  EXPECT_FALSE(fs::exists(dir.File("cloud.json")));
  // Plain http is accepted for the machine itself, by name or by loopback address, and a lone
  // slash at the end does not count as a path.
  for (const char* endpoint :
       {"http://localhost:9000", "http://127.0.0.1", "http://[::1]:9000", "https://s3.example.com/"})
    EXPECT_EQ(shop.Put(with("endpoint", endpoint)).status, 200) << endpoint;

  // Blanks around the values and slashes around the prefix are dropped: " /a/b/ " is stored as
  // a/b. Otherwise they would end up in the object keys.
  json spaced = good;
  spaced["enabled"] = false;
  spaced["endpoint"] = " https://s3.example.com ";
  spaced["prefix"] = " /a/b/ ";
  auto saved = shop.Put(spaced);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body.find(kSecret), std::string::npos);
  const json view = json::parse(saved.body);
  EXPECT_EQ(view["endpoint"], "https://s3.example.com");
  EXPECT_EQ(view["prefix"], "a/b");
  EXPECT_EQ(view["region"], "auto");
  EXPECT_EQ(view["secret_set"], true);
  EXPECT_FALSE(view.contains("secret_access_key"));
  // The file holds the secret as plain text, so it must be readable and writable by its owner and
  // closed to everyone else.
  EXPECT_EQ(fs::status(dir.File("cloud.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(json::parse(Slurp(dir.File("cloud.json")))["secret_access_key"], kSecret);

  // An empty secret keeps the stored one for the same account...
  json keep = spaced;
  keep["secret_access_key"] = "";
  EXPECT_EQ(json::parse(shop.Put(keep).body)["secret_set"], true);
  // The newest audit row for the settings. JSON false reads as 0 in SQLite: saving with an empty
  // secret must not be recorded as a change of secret.
  EXPECT_EQ(SqlText(DB(dir),
                    "SELECT json_extract(after_json, '$.secret_changed') FROM audit_log "
                    "WHERE action = 'backup.cloud_updated' ORDER BY rowid DESC LIMIT 1"),
            "0");
  EXPECT_EQ(json::parse(Slurp(dir.File("cloud.json")))["secret_access_key"], kSecret);
  // ...but never follows the settings to another endpoint or bucket.
  json moved = keep;
  moved["endpoint"] = "https://elsewhere.example.com";
  moved["enabled"] = true;
  EXPECT_NE(shop.Put(moved).body.find("missing_credentials"), std::string::npos);
  moved["enabled"] = false;
  EXPECT_EQ(json::parse(shop.Put(moved).body)["secret_set"], false);

  // Clearing everything clears the secret too.
  EXPECT_EQ(shop.Put(Settings("https://s3.example.com", "", kSecret, false)).status, 200);
  auto cleared = shop.Put(json{{"enabled", false}});
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_EQ(json::parse(cleared.body)["secret_set"], false);
  // Looks through all the changes saved above, before and after values alike: the audit log may
  // record that a secret changed, never the secret itself.
  EXPECT_EQ(SqlText(DB(dir),
                    "SELECT count(*) FROM audit_log WHERE action = 'backup.cloud_updated' AND "
                    "(after_json LIKE '%" +
                        std::string(kSecret) + "%' OR before_json LIKE '%" + std::string(kSecret) + "%')"),
            "0");
  EXPECT_EQ(shop.server().Stop(), 0);
}

TEST(CloudSettings, ConnectionTestWritesAndDeletesItsObject) {
  TempDir dir;
  // Declared before the shop and so destroyed after it: the storage server is still there while
  // the shop's server shuts down.
  S3Server s3(dir.path() + "/s3", kKeyID, kSecret, kBucket);
  ASSERT_TRUE(s3.Ready()) << s3.Stderr();
  Shop shop(dir);
  shop.SetUp();
  auto test = [&] {
    return shop.http().Json("POST", "/api/backup/cloud/test", "", {{"Cookie", shop.owner()}});
  };

  auto unset = test();
  EXPECT_EQ(unset.status, 400);
  EXPECT_NE(unset.body.find("Cloud backup isn't set up yet."), std::string::npos) << unset.body;

  // Disabled settings are enough for the test.
  ASSERT_EQ(shop.Put(Settings(s3.Endpoint(), "tests", kSecret, false)).status, 200);
  auto ok = test();
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(json::parse(ok.body), json({{"ok", true}}));
  const std::string key = "tests/" + InstanceID(dir) + "/.tavro-test";
  // It was written and deleted again.
  const std::string path = "/" + std::string(kBucket) + "/" + key;
  // Once the object is deleted, its absence alone can't show that it was ever written. The storage
  // server's own list of requests proves both steps.
  EXPECT_NE(s3.Requests().find("S3_REQUEST PUT " + path + " 200"), std::string::npos) << s3.Requests();
  EXPECT_NE(s3.Requests().find("S3_REQUEST DELETE " + path + " 204"), std::string::npos) << s3.Requests();
  EXPECT_FALSE(fs::exists(s3.ObjectFile(key)));
  // A connection test is not an upload, so it leaves no upload state behind.
  EXPECT_FALSE(fs::exists(dir.File("cloud-state.json")));

  // The same account with a wrong secret. The message must pass on the storage server's reason
  // without repeating the secret.
  ASSERT_EQ(shop.Put(Settings(s3.Endpoint(), "tests", "not-the-secret", false)).status, 200);
  auto refused = test();
  EXPECT_EQ(refused.status, 400);
  const std::string message = json::parse(refused.body)["error"]["message"];
  EXPECT_TRUE(message.starts_with("Couldn't reach the cloud bucket: ")) << message;
  EXPECT_NE(message.find("SignatureDoesNotMatch"), std::string::npos) << message;
  EXPECT_EQ(message.find("not-the-secret"), std::string::npos);
  EXPECT_EQ(shop.Status()["last_error"], "");  // the test records nothing
  EXPECT_EQ(shop.server().Stop(), 0);
}

TEST(CloudUpload, TheNewestSnapshotGoesUpEncryptedAndFailuresKeepNoCredentials) {
  TempDir dir;
  S3Server s3(dir.path() + "/s3", kKeyID, kSecret, kBucket);
  ASSERT_TRUE(s3.Ready()) << s3.Stderr();
  Shop shop(dir);
  shop.SetUp();
  // Taken before the cloud is set up, so there is a snapshot waiting when the settings are saved.
  const std::string first = shop.SnapshotNow();

  // Saving enabled settings uploads at once.
  ASSERT_EQ(shop.Put(Settings(s3.Endpoint(), "shop-backups", kSecret)).status, 200);
  ASSERT_TRUE(WaitFor([&] { return shop.Status()["last_uploaded"] == first; })) << shop.Status().dump();
  json st = shop.Status();
  EXPECT_EQ(st["enabled"], true);
  EXPECT_EQ(st["last_error"], "");
  EXPECT_TRUE(st["last_upload_at"].is_string());
  const std::string object = s3.ObjectFile(ObjectKey(dir, "shop-backups", first));
  ASSERT_TRUE(fs::exists(object));
  // Equal bytes after decryption show that the object is the complete snapshot and opens with the
  // shop's own key file.
  EXPECT_EQ(AgeDecrypt(dir, object), Slurp(dir.path() + "/backups/" + first));
  EXPECT_EQ(json::parse(Slurp(dir.File("cloud-state.json")))["last_uploaded"], first);
  EXPECT_TRUE(PartFiles(dir).empty());

  // Another prefix is another destination: the same snapshot goes up again.
  ASSERT_EQ(shop.Put(Settings(s3.Endpoint(), "moved", "")).status, 200);
  // The object is awaited first, because the status may still name the same snapshot from the
  // earlier destination.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(s3.ObjectFile(ObjectKey(dir, "moved", first))); }));
  ASSERT_TRUE(WaitFor([&] { return shop.Status()["last_uploaded"] == first; }));

  // A wrong secret: the failure shows in the status, in the server's words,
  // and neither key reaches the log, the status or the diagnostics.
  shop.Change("Kofi");
  const std::string second = shop.SnapshotNow();
  ASSERT_EQ(shop.Put(Settings(s3.Endpoint(), "moved", "not-the-secret")).status, 200);
  ASSERT_TRUE(WaitFor([&] { return shop.Status()["last_error"] != ""; }));
  st = shop.Status();
  EXPECT_NE(st["last_error"].get<std::string>().find("SignatureDoesNotMatch"), std::string::npos)
      << st.dump();
  // A failed upload must not move the record on: it still names the last snapshot that arrived.
  EXPECT_EQ(json::parse(Slurp(dir.File("cloud-state.json")))["last_uploaded"], first);
  EXPECT_FALSE(fs::exists(s3.ObjectFile(ObjectKey(dir, "moved", second))));
  EXPECT_TRUE(PartFiles(dir).empty());

  auto diag = shop.http().Get("/api/system/diagnostics", {{"Cookie", shop.owner()}});
  ASSERT_EQ(diag.status, 200);
  Spit(dir.File("diag.zip"), diag.body);
  // Unpacks every file of the archive into one text, so that a single search covers them all.
  ASSERT_EQ(std::system(("unzip -p '" + dir.File("diag.zip") + "' > '" + dir.File("diag.txt") + "'").c_str()),
            0);
  const std::string diagnostics = Slurp(dir.File("diag.txt"));
  // Shows that the failure did reach the diagnostics. Without this, the searches for credentials
  // below would also pass on an empty archive.
  EXPECT_NE(diagnostics.find("cloud upload failed"), std::string::npos);
  // Stopped before the log is read, so the lines written during shutdown are searched as well.
  EXPECT_EQ(shop.server().Stop(), 0);
  const std::string log = Slurp(dir.path() + "/logs/tavro.log") + shop.server().proc().Stderr();
  EXPECT_NE(log.find("SignatureDoesNotMatch"), std::string::npos);
  // The right secret, the wrong one and the access key ID: none may appear, although the ID is
  // shown in the settings.
  for (const std::string& secret :
       {std::string(kSecret), std::string(kKeyID), std::string("not-the-secret")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(diagnostics.find(secret), std::string::npos) << secret;
    EXPECT_EQ(st.dump().find(secret), std::string::npos) << secret;
  }
}

TEST(CloudUpload, AnUploadCutOffMidwayIsTriedAgain) {
  TempDir dir;
  S3Server s3(dir.path() + "/s3", kKeyID, kSecret, kBucket);
  ASSERT_TRUE(s3.Ready()) << s3.Stderr();
  // Kept so that the storage server can come back at the same address after it is killed.
  const int port = s3.Port();
  std::string first;
  std::string second;
  {
    // The storage server stops answering mid-put and then goes away.
    Shop shop(dir);
    shop.SetUp();
    first = shop.SnapshotNow();
    // A stopped process doesn't answer, but the kernel still accepts connections and data for its
    // port. The upload therefore hangs halfway instead of being refused at once.
    s3.Signal(SIGSTOP);
    ASSERT_EQ(shop.Put(Settings(s3.Endpoint(), "p", kSecret)).status, 200);
    ASSERT_TRUE(WaitFor([&] { return !PartFiles(dir).empty(); }));
    // The temporary file alone only shows that the upload was prepared. Waiting for unread bytes
    // makes sure the kill hits a request already on its way.
    ASSERT_TRUE(WaitFor([&] { return BytesWaitAt(port); })) << "the upload never reached the server";
    s3.Kill();
    ASSERT_TRUE(WaitFor([&] { return shop.Status()["last_error"] != ""; }));
    EXPECT_TRUE(PartFiles(dir).empty());
    // No upload has ever succeeded here, so there must be no state file at all, not one with an
    // empty name.
    EXPECT_FALSE(fs::exists(dir.File("cloud-state.json")));
    EXPECT_EQ(shop.Status()["last_uploaded"], "");

    // Back again: the next run uploads.
    ASSERT_TRUE(s3.Start(port)) << s3.Stderr();
    // Saving again starts the next run without waiting for a timer. The empty secret keeps the
    // stored one, since endpoint and bucket are the same.
    ASSERT_EQ(shop.Put(Settings(s3.Endpoint(), "p", "")).status, 200);
    ASSERT_TRUE(WaitFor([&] { return shop.Status()["last_uploaded"] == first; })) << shop.Status().dump();
    // A success clears the earlier error from the status.
    EXPECT_EQ(shop.Status()["last_error"], "");
    EXPECT_EQ(AgeDecrypt(dir, s3.ObjectFile(ObjectKey(dir, "p", first))),
              Slurp(dir.path() + "/backups/" + first));
    EXPECT_EQ(shop.server().Stop(), 0);
  }
  {
    // The shop's server stops during an upload: nothing is recorded.
    Shop shop(dir);
    // The shop already exists in this directory, so the owner signs in instead of setting it up.
    // The sign-in needs the user's id, which is read from the database.
    shop.UseOwner(CookieOf(shop.http().Json("POST", "/api/auth/login",
                                            R"({"user_id":")" +
                                                SqlText(DB(dir), "SELECT id FROM user WHERE name = 'Ama'") +
                                                R"(","pin":"1234"})")));
    // The start uploads what the last shutdown left as the newest.
    ASSERT_TRUE(WaitFor([&] { return shop.Status()["last_uploaded"] == Newest(dir); }))
        << shop.Status().dump();
    // What the state file must still name after the upload below is broken off.
    const std::string before = shop.Status()["last_uploaded"];
    s3.Signal(SIGSTOP);
    shop.Change("Kofi");
    second = shop.SnapshotNow();
    ASSERT_EQ(shop.Put(Settings(s3.Endpoint(), "p", "")).status, 200);
    ASSERT_TRUE(WaitFor([&] { return !PartFiles(dir).empty(); }));
    // The storage server is still stopped, so the upload can't finish: the shutdown has to break
    // it off and still exit normally.
    EXPECT_EQ(shop.server().Stop(), 0);
    EXPECT_TRUE(PartFiles(dir).empty());
    EXPECT_EQ(json::parse(Slurp(dir.File("cloud-state.json")))["last_uploaded"], before);
    // An upload ended by the shop's own shutdown is not a failure, so it isn't logged as one.
    EXPECT_EQ(shop.server().proc().Stderr().find("cloud upload failed"), std::string::npos);
    // Lets the storage server run again, or the upload at the next start would hang too.
    s3.Signal(SIGCONT);
  }
  // The next start sweeps leftovers and uploads the newest snapshot.
  Spit(dir.File("cloud-upload-1234.part"), "left over");
  Shop shop(dir);
  const std::string newest = Newest(dir);
  // Not necessarily equal: the shutdown may have left a snapshot newer than the last one
  // requested. The names compare by time.
  EXPECT_GE(newest, second);
  // Nobody is signed in to this run, so the state file is read instead of the status. It exists
  // already from the earlier uploads.
  ASSERT_TRUE(
      WaitFor([&] { return json::parse(Slurp(dir.File("cloud-state.json")))["last_uploaded"] == newest; }));
  EXPECT_FALSE(fs::exists(dir.File("cloud-upload-1234.part")));
  EXPECT_EQ(AgeDecrypt(dir, s3.ObjectFile(ObjectKey(dir, "p", newest))),
            Slurp(dir.path() + "/backups/" + newest));
  EXPECT_EQ(shop.server().Stop(), 0);
}

TEST(CloudUpload, WithoutABackupKeyNothingGoesUp) {
  TempDir dir;
  S3Server s3(dir.path() + "/s3", kKeyID, kSecret, kBucket);
  ASSERT_TRUE(s3.Ready()) << s3.Stderr();
  // Written before the server starts, so it finds a key file it can't use.
  Spit(dir.File("backup.key"), "damaged\n");
  Shop shop(dir);
  shop.SetUp();
  // Local snapshots don't depend on the key: this one must succeed, and only the upload fails.
  shop.SnapshotNow();
  ASSERT_EQ(shop.Put(Settings(s3.Endpoint(), "p", kSecret)).status, 200);
  ASSERT_TRUE(WaitFor([&] { return shop.Status()["last_error"] == "backup key unavailable"; }))
      << shop.Status().dump();
  // The storage server keeps its objects as files under the bucket's name. Without a usable key
  // nothing may be sent, not even an unencrypted copy, so the prefix's folder must not exist.
  EXPECT_FALSE(fs::exists(dir.path() + "/s3/" + kBucket + "/p"));
  EXPECT_EQ(shop.server().Stop(), 0);
}

}  // namespace
}  // namespace tavro::testing
