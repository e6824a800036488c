// The storage client against a real S3-compatible server that checks
// signatures: objects go in and out, and a refusal is a failure.
#include <gtest/gtest.h>

#include "backup_fixture.hpp"
#include "s3/s3.hpp"
#include "s3_server.hpp"
#include "testkit/result.hpp"

namespace tavro::testing {
namespace {

constexpr const char* kKeyID = "TAVROTESTKEY42";
constexpr const char* kSecret = "s3an5w/Upbln+8ClJ";

// The port is known only once the server has started, so the address is put together here from
// Port(). The 50 ms retry wait keeps the part with no server listening short.
s3::Client ClientFor(const S3Server& server, std::string key_id, std::string secret) {
  s3::Options o;
  o.host = "127.0.0.1:" + std::to_string(server.Port());
  o.tls = false;
  o.credentials = {std::move(key_id), std::move(secret)};
  o.retry_wait = std::chrono::milliseconds(50);
  return s3::Client(std::move(o));
}

TEST(S3Client, PutsAndDeletesSignedObjects) {
  TempDir dir;
  S3Server server(dir.path() + "/s3", kKeyID, kSecret, "shop");
  ASSERT_TRUE(server.Ready()) << server.Stderr();
  const s3::Client client = ClientFor(server, kKeyID, kSecret);
  const s3::Limits limits;

  // From memory and from a file of which only the first bytes are sent.
  ASSERT_TRUE(client.Put(limits, "shop", "a/b c/one.bin", s3::Body::Bytes("tavro cloud test"),
                         "application/octet-stream"));
  // ObjectFile joins the key as it stands, so this also shows that the slash and the space reached
  // the server as "a/b c/one.bin" and not in an escaped form.
  EXPECT_EQ(Slurp(server.ObjectFile("a/b c/one.bin")), "tavro cloud test");
  const std::string big(300000, 'x');
  // The file holds 300008 bytes and the body is given 300000, so an upload that ran to the end of
  // the file would store 8 bytes too many and fail the comparison below.
  Spit(dir.File("body"), big + "not sent");
  std::FILE* f = std::fopen(dir.File("body").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  auto put = client.Put(limits, "shop", "two.bin", s3::Body::File(f, static_cast<std::int64_t>(big.size())),
                        "application/octet-stream");
  // Closed before the check, because a failing ASSERT returns from the test at once and would
  // leave the file open.
  std::fclose(f);
  ASSERT_THAT(put, testkit::IsOk());
  EXPECT_EQ(Slurp(server.ObjectFile("two.bin")), big);

  ASSERT_TRUE(client.Delete(limits, "shop", "two.bin"));
  EXPECT_FALSE(fs::exists(server.ObjectFile("two.bin")));

  // Refusals are failures, in the server's words, without the credentials.
  struct Case {
    const char* name;
    s3::Client client;
    const char* bucket;
    const char* want;
  };
  // Each case gets just one thing wrong, so the expected code can only come from that one.
  const Case cases[] = {
      {"wrong secret", ClientFor(server, kKeyID, "not-the-secret"), "shop", "HTTP 403 SignatureDoesNotMatch"},
      {"unknown key id", ClientFor(server, "NOSUCHKEY", kSecret), "shop", "HTTP 403 InvalidAccessKeyId"},
      {"no such bucket", ClientFor(server, kKeyID, kSecret), "other", "HTTP 404 NoSuchBucket"},
  };
  for (const Case& c : cases) {
    auto r = c.client.Put(limits, c.bucket, "x.bin", s3::Body::Bytes("x"), "application/octet-stream");
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << c.name << ": " << r.error().Text();
    // Both secrets are looked for in every case, since the cases don't all sign with the same one.
    EXPECT_EQ(r.error().Text().find(kSecret), std::string::npos) << c.name;
    EXPECT_EQ(r.error().Text().find("not-the-secret"), std::string::npos) << c.name;
  }
  // ObjectFile looks in the bucket "shop", so this covers the first two cases.
  EXPECT_FALSE(fs::exists(server.ObjectFile("x.bin")));
  // This object is still there from the first upload; only two.bin was deleted.
  auto del = ClientFor(server, kKeyID, "not-the-secret").Delete(limits, "shop", "a/b c/one.bin");
  EXPECT_FALSE(del);
  EXPECT_TRUE(fs::exists(server.ObjectFile("a/b c/one.bin")));

  // Nobody listening: both tries fail, and the stop token ends the wait.
  server.Kill();
  auto gone = client.Put(limits, "shop", "y.bin", s3::Body::Bytes("y"), "application/octet-stream");
  ASSERT_FALSE(gone);
  std::stop_source stop;
  // Stop is requested before the call, so Put starts with a token that is already set.
  stop.request_stop();
  auto stopped =
      client.Put({stop.get_token()}, "shop", "y.bin", s3::Body::Bytes("y"), "application/octet-stream");
  ASSERT_FALSE(stopped);
  // With no server the upload fails in any case; only the error's kind shows that the stop ended
  // it.
  EXPECT_TRUE(stopped.error().Is(s3::ErrStopped));
}

}  // namespace
}  // namespace tavro::testing
