#include "s3/s3.hpp"

#include <gtest/gtest.h>

namespace tavro::s3 {
namespace {

// The worked example of the storage service's signature documentation:
// GET /test.txt of examplebucket with a Range header.
TEST(SignV4, MatchesTheDocumentedExample) {
  const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::map<std::string, std::string> headers = {{"host", "examplebucket.s3.amazonaws.com"},
                                                      {"range", "bytes=0-9"},
                                                      {"x-amz-content-sha256", empty_sha},
                                                      {"x-amz-date", "20130524T000000Z"}};
  const Credentials creds{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
  EXPECT_EQ(SignV4("GET", "/test.txt", headers, empty_sha, creds, "us-east-1", "20130524T000000Z"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(ObjectPath, EscapesAllButUnreservedAndTheKeysSlashes) {
  EXPECT_EQ(ObjectPath("b", "shop/X/2024/12/tavro-20241231T235959Z.db.gz.age"),
            "/b/shop/X/2024/12/tavro-20241231T235959Z.db.gz.age");
  EXPECT_EQ(ObjectPath("my bucket", "a b/c+d/\xc3\xa9~"), "/my%20bucket/a%20b/c%2Bd/%C3%A9~");
}

TEST(AmzDate, IsTheUTCStamp) {
  using namespace std::chrono;
  EXPECT_EQ(
      AmzDate(Instant(sys_days(year(2025) / 1 / 2) + hours(3) + minutes(4) + seconds(5) + milliseconds(600))),
      "20250102T030405Z");
}

}  // namespace
}  // namespace tavro::s3
