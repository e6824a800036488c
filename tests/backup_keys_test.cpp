// The backup key, the recovery key routes and the encrypted export from the
// outside: the real binary, checked with Debian's `age`.
#include <gtest/gtest.h>

#include <cstdlib>

#include "backup_fixture.hpp"

namespace tavro::testing {
namespace {

// Decrypts `file` with the identity in `key_file` through `age -d`; the
// plaintext, or "<age failed>".
std::string AgeDecrypt(const TempDir& dir, const std::string& file, const std::string& key_file) {
  const std::string out = dir.path() + "/age-out";
  std::error_code ec;
  fs::remove(out, ec);
  const std::string cmd = "age -d -i '" + key_file + "' -o '" + out + "' '" + file + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return "<age failed>";
  return Slurp(out);
}

TEST(BackupKey, RecoveryKeyRoutesAndTheEncryptedExport) {
  TempDir dir;
  Server s(dir);
  ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
  const Http http = s.http();
  const std::string owner = CookieOf(s.SetUpShop());
  const std::string manager = SignIn(http, owner, "Esi", "manager");
  const std::string cashier = SignIn(http, owner, "Kofi", "cashier");

  const std::string key_file = dir.path() + "/backup.key";
  EXPECT_EQ(fs::status(key_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string key_text = Slurp(key_file);
  ASSERT_EQ(key_text.size(), 75u);
  EXPECT_TRUE(key_text.starts_with("AGE-SECRET-KEY-1"));

  // Only the owner sees, confirms or asks about the recovery key.
  for (const std::string& who : {manager, cashier}) {
    EXPECT_EQ(http.Get("/api/backup/recovery-key", {{"Cookie", who}}).status, 403);
    EXPECT_EQ(http.Get("/api/backup/recovery-key/status", {{"Cookie", who}}).status, 403);
    EXPECT_EQ(http.Json("POST", "/api/backup/recovery-key/confirm", "", {{"Cookie", who}}).status, 403);
    EXPECT_EQ(http.Get("/api/backup/export", {{"Cookie", who}}).status, 403);
  }
  EXPECT_EQ(http.Get("/api/backup/recovery-key").status, 401);

  auto shown = http.Get("/api/backup/recovery-key", {{"Cookie", owner}});
  ASSERT_EQ(shown.status, 200) << shown.body;
  EXPECT_EQ(shown.Header("Cache-Control"), "no-store");
  EXPECT_EQ(json::parse(shown.body)["confirmed"], false);
  std::string grouped = json::parse(shown.body)["recovery_key"];
  EXPECT_EQ(grouped.size(), 89u);
  std::erase(grouped, ' ');
  EXPECT_EQ(grouped + "\n", key_text);
  EXPECT_EQ(json::parse(http.Get("/api/backup/recovery-key/status", {{"Cookie", owner}}).body)["confirmed"],
            false);
  ASSERT_EQ(http.Json("POST", "/api/backup/recovery-key/confirm", "", {{"Cookie", owner}}).status, 200);
  auto again = http.Get("/api/backup/recovery-key", {{"Cookie", owner}});
  EXPECT_EQ(again.status, 409);
  EXPECT_NE(again.body.find("already_confirmed"), std::string::npos);
  EXPECT_EQ(json::parse(http.Get("/api/backup/recovery-key/status", {{"Cookie", owner}}).body)["confirmed"],
            true);

  // The export opens with age and the backup key, to the snapshot's bytes,
  // which gzip unpacks to the database its sidecar names; a second one with
  // nothing changed carries the same snapshot.
  for (int i = 0; i < 2; ++i) {
    auto exported = http.Get("/api/backup/export", {{"Cookie", owner}});
    ASSERT_EQ(exported.status, 200) << exported.body;
    EXPECT_EQ(exported.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(exported.Header("Cache-Control"), "no-store");
    const std::string disposition = exported.Header("Content-Disposition");
    EXPECT_TRUE(disposition.starts_with("attachment; filename=\"tavro-ama-s-shop-")) << disposition;
    EXPECT_TRUE(disposition.ends_with(".tavro-backup\"")) << disposition;
    Spit(dir.path() + "/export.age", exported.body);
    const auto snaps = Names(dir.path() + "/backups", "tavro-");
    ASSERT_EQ(snaps.size(), 2u);  // one snapshot and its sidecar
    const std::string gz = AgeDecrypt(dir, dir.path() + "/export.age", key_file);
    EXPECT_EQ(gz, Slurp(dir.path() + "/backups/" + snaps[0]));
    Spit(dir.path() + "/export.db.gz", gz);
    EXPECT_EQ(Output("gzip -dc '" + dir.path() + "/export.db.gz' | head -c 15"), "SQLite format 3");
    EXPECT_EQ(Output("gzip -dc '" + dir.path() + "/export.db.gz' | sha256sum | cut -c1-64"),
              Slurp(dir.path() + "/backups/" + snaps[1]));
  }

  // Damaged in place, its size and time kept: whether the damage is found
  // before the download or as it is sent, nothing that age opens as whole
  // goes out.
  const std::string snap = dir.path() + "/backups/" + Names(dir.path() + "/backups", "tavro-")[0];
  const std::string whole = Slurp(snap);
  {
    const auto stamp = fs::last_write_time(snap);
    std::string flipped = whole;
    flipped[flipped.size() / 2] ^= 0x55;
    Spit(snap, flipped);
    fs::last_write_time(snap, stamp);
    auto damaged = http.Get("/api/backup/export", {{"Cookie", owner}});
    Spit(dir.path() + "/damaged.age", damaged.body);
    EXPECT_EQ(AgeDecrypt(dir, dir.path() + "/damaged.age", key_file), "<age failed>");
  }

  // A snapshot that no longer matches its checksum is refused before the
  // download starts, as an error and not as a file.
  Spit(snap, whole.substr(0, whole.size() / 2));
  auto refused = http.Get("/api/backup/export", {{"Cookie", owner}});
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find("\"internal\""), std::string::npos);
  EXPECT_EQ(s.Stop(), 0);
}

TEST(BackupKey, DamagedKeyFileTurnsEncryptedBackupsOff) {
  TempDir dir;
  Spit(dir.path() + "/backup.key", "AGE-SECRET-KEY-1 not a key\n");
  for (int start = 0; start < 2; ++start) {
    Server s(dir);
    ASSERT_TRUE(s.Ready()) << s.proc().Stderr();
    if (start == 0) {
      const std::string owner = CookieOf(s.SetUpShop());
      for (const char* path :
           {"/api/backup/export", "/api/backup/recovery-key", "/api/backup/recovery-key/status"}) {
        auto r = s.http().Get(path, {{"Cookie", owner}});
        EXPECT_EQ(r.status, 409) << path;
        EXPECT_NE(r.body.find("backup_key_unavailable"), std::string::npos) << path;
      }
      // Local snapshots go on.
      EXPECT_EQ(s.http().Json("POST", "/api/backup/now", "", {{"Cookie", owner}}).status, 200);
    }
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_NE(s.proc().Stderr().find("backup key unusable"), std::string::npos);
    EXPECT_EQ(s.proc().Stderr().find("not a key"), std::string::npos);  // never echoed
  }
  EXPECT_EQ(Slurp(dir.path() + "/backup.key"), "AGE-SECRET-KEY-1 not a key\n");
  int damaged = 0;
  for (const auto& n : Notices(dir.path())) damaged += n["kind"] == "backup_key_damaged";
  EXPECT_EQ(damaged, 1);
}

}  // namespace
}  // namespace tavro::testing
