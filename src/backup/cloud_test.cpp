#include "backup/cloud.hpp"

#include <gtest/gtest.h>

#include "db/testing.hpp"
#include "fsx/fsx.hpp"
#include "logging/logging.hpp"

namespace tavro::backup {
namespace {

using namespace std::chrono;

TEST(Cloud, EndpointsThatAreAccepted) {
  for (const char* ok : {"https://s3.example.com", " https://s3.example.com/ ", "HTTPS://s3.example.com:8443",
                         "http://localhost", "http://localhost:9000", "http://127.0.0.1:9000",
                         "http://127.9.9.9", "http://[::1]:9000", "http://[::1]"})
    EXPECT_TRUE(ValidateEndpoint(ok)) << ok;
  for (const char* bad :
       {"", "s3.example.com", "http://s3.example.com", "http://shop-pc:9000", "http://LOCALHOST",
        "http://10.0.0.5", "https://s3.example.com/bucket", "https://s3.example.com?x=1",
        "https://s3.example.com#top", "https://key:secret@s3.example.com", "ftp://s3.example.com", "https://",
        "https://:443", "https://s3.example.com:", "https://s3.example.com:99999", "https://[::1",
        "http://::1:9000", "https://s3 .example.com"}) {
    auto r = ValidateEndpoint(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().App()->code, "invalid_endpoint") << bad;
  }
}

TEST(Cloud, ObjectKeysAndPrefixes) {
  CloudConfig cfg;
  cfg.prefix = "backups";
  const Snapshot snap{"tavro-20241231T235959Z.db.gz",
                      Instant(sys_days(year(2024) / 12 / 31) + hours(23) + minutes(59) + seconds(59)), 1};
  // The month of the UTC stamp, whatever the local time.
  EXPECT_EQ(ObjectKey(cfg, "X", snap), "backups/X/2024/12/tavro-20241231T235959Z.db.gz.age");
  cfg.prefix = "";
  EXPECT_EQ(KeyPrefix(cfg, "X"), "X");
  cfg.prefix = "//a//b/";
  EXPECT_EQ(KeyPrefix(cfg, ".tavro-test"), "a/b/.tavro-test");
}

TEST(Cloud, SanitizeHidesBothKeys) {
  CloudConfig cfg;
  cfg.access_key_id = "AKID";
  cfg.secret_access_key = "s3cr3t";
  EXPECT_EQ(Sanitize("AKID refused s3cr3t, AKIDAKID", cfg), "*** refused ***, ******");
  cfg.access_key_id.clear();
  EXPECT_EQ(Sanitize("nothing AKID", cfg), "nothing AKID");
}

// cloud.json holds the secret: a damaged file is reported without quoting
// it, defaults stand in, and saving replaces it.
TEST(Cloud, DamagedSettingsAreNeverQuoted) {
  db::TempDB t;
  Service svc(t.pool(), t.dir().path());
  Uploader up(t.dir().path(), "X", svc, std::nullopt);
  ASSERT_TRUE(
      fsx::WriteFileAtomic(t.dir().path() + "/cloud.json", R"({"secret_access_key": "s3cr3t" oops)", 0600));
  logging::Capture log;
  auto got = up.Config();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text().find("s3cr3t"), std::string::npos) << got.error().Text();
  EXPECT_FALSE(up.Status().enabled);

  CloudConfig in;
  in.endpoint = "https://s3.example.com";
  in.bucket = "b";
  auto saved = up.Update("", in);
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(up.Config()->endpoint, "https://s3.example.com");
  std::string lines;
  for (const std::string& l : log.Lines()) lines += l + "\n";
  EXPECT_EQ(lines.find("s3cr3t"), std::string::npos) << lines;
  EXPECT_NE(lines.find("cloud settings unreadable; replacing"), std::string::npos) << lines;
}

}  // namespace
}  // namespace tavro::backup
