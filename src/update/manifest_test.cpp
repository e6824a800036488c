/*
 * Pins the accepted forms and the exact error texts of the version, download-entry, key and
 * signature checks. Most tests walk a table in which an empty error means that the input is
 * accepted, and compare the whole text otherwise, so rewording a message in the code breaks them.
 * No valid signature is made here: Verify is followed only as far as a signature that does not
 * match, and its JSON and version steps are not reached.
 */
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavro::update {
namespace {

// Covers both kinds of refusal: a text of the wrong shape, and a well-shaped one with a number too
// large for 64 bits.
TEST(Semver, SyntaxAndRange) {
  struct Case {
    std::string text;
    std::string error;  // empty: a version
  };
  // 18446744073709551615 is the largest unsigned 64-bit value and passes; one more is out of
  // range. The range holds for the last part as well as the first.
  const Case cases[] = {
      {"v1.2.3", ""},
      {"v01.2.3", ""},
      {"v18446744073709551615.0.0", ""},
      {"v18446744073709551616.0.0", "version \"v18446744073709551616.0.0\" is out of range"},
      {"v0.0.99999999999999999999", "version \"v0.0.99999999999999999999\" is out of range"},
      {"1.2.3", "version \"1.2.3\" is not vMAJOR.MINOR.PATCH"},
      {"dev", "version \"dev\" is not vMAJOR.MINOR.PATCH"},
      {"0.1.0-dev", "version \"0.1.0-dev\" is not vMAJOR.MINOR.PATCH"},
      {"v1.2.3-beta", "version \"v1.2.3-beta\" is not vMAJOR.MINOR.PATCH"},
      {"v1.2.3+4", "version \"v1.2.3+4\" is not vMAJOR.MINOR.PATCH"},
      {"V1.2.3", "version \"V1.2.3\" is not vMAJOR.MINOR.PATCH"},
      {" v1.2.3", "version \" v1.2.3\" is not vMAJOR.MINOR.PATCH"},
      {"v1.2.3\n", "version \"v1.2.3\\n\" is not vMAJOR.MINOR.PATCH"},
      {"v1..3", "version \"v1..3\" is not vMAJOR.MINOR.PATCH"},
      {"v1.2", "version \"v1.2\" is not vMAJOR.MINOR.PATCH"},
      {"v1.2.3.4", "version \"v1.2.3.4\" is not vMAJOR.MINOR.PATCH"},
      {"v1.2.", "version \"v1.2.\" is not vMAJOR.MINOR.PATCH"},
      {"", "version \"\" is not vMAJOR.MINOR.PATCH"},
  };
  for (const auto& c : cases) {
    auto v = ParseSemver(c.text);
    // An accepted version has no error to read, so the two outcomes are told apart before error()
    // is called.
    if (c.error.empty())
      EXPECT_TRUE(v) << c.text << ": " << v.error().Text();
    else
      EXPECT_EQ(v ? "" : v.error().Text(), c.error) << c.text;
  }
  // Leading zeros vanish when the digits are read as a number, so both spellings give 1, 2, 3.
  EXPECT_EQ(*ParseSemver("v01.2.3"), *ParseSemver("v1.2.3"));
}

// Compared as text, "v1.10.0" would sort before "v1.9.9" because '1' comes before '9'; the first
// two rows catch such an ordering.
TEST(Semver, NewerComparesNumbersPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  // Equal versions must answer false in either spelling, so v01.5.0 does not count as an update to
  // v1.5.0. The last row differs by one at the top of the range, where a rounded or signed number
  // would go wrong.
  const Case cases[] = {
      {"v1.10.0", "v1.9.9", true}, {"v1.9.9", "v1.10.0", false},
      {"v1.2.3", "v1.2.3", false}, {"v2.0.0", "v1.99.99", true},
      {"v1.2.4", "v1.2.3", true},  {"v01.5.0", "v1.5.0", false},
      {"v1.5.0", "v01.4.9", true}, {"v18446744073709551615.0.0", "v18446744073709551614.9.9", true},
  };
  for (const auto& c : cases) {
    auto n = Newer(c.a, c.b);
    // Stops the test on an error, since the next line reads the value.
    ASSERT_TRUE(n) << c.a << " " << c.b;
    EXPECT_EQ(*n, c.newer) << c.a << " newer than " << c.b;
  }
  // The first argument's error comes first.
  EXPECT_EQ(Newer("dev", "nightly").error().Text(), "version \"dev\" is not vMAJOR.MINOR.PATCH");
  // With a good first argument, the second one's error must come through.
  EXPECT_EQ(Newer("v2.0.0", "dev").error().Text(), "version \"dev\" is not vMAJOR.MINOR.PATCH");
}

// Several rows are wrong in more than one way, and the expected text shows which check speaks
// first.
TEST(Validate, InItsOrder) {
  const std::string sha(64, 'a');
  struct Case {
    File f;
    std::string error;
  };
  const Case cases[] = {
      {{"https://releases.example/tavro.exe", sha, 1}, ""},
      {{"HTTPS://releases.example:8443/t", sha, kMaxDownloadBytes}, ""},
      {{"https://user@releases.example/t", sha, 5}, ""},
      {{"https://[::1]:443/t", sha, 5}, ""},
      {{"https://releases.example/t", sha, kMaxDownloadBytes + 1},
       "download is 209715201 bytes, over the 209715200 byte limit"},
      {{"http://releases.example/t", sha, 1}, "download address is not https"},
      {{"https:///t", sha, 1}, "download address is not https"},
      {{"https://:443/t", sha, 1}, "download address is not https"},
      {{"https:releases.example/t", sha, 1}, "download address is not https"},
      {{"releases.example/t", sha, 1}, "download address is not https"},
      {{"", sha, 1}, "download address is not https"},
      // The address is checked first, then the checksum, then the size.
      {{"http://x/t", "A", 0}, "download address is not https"},
      {{"https://x/t", std::string(64, 'A'), 0}, "download checksum is malformed"},
      {{"https://x/t", std::string(63, 'a'), 1}, "download checksum is malformed"},
      {{"https://x/t", std::string(65, 'a'), 1}, "download checksum is malformed"},
      {{"https://x/t", std::string(63, 'a') + "g", 1}, "download checksum is malformed"},
      {{"https://x/t", sha, 0}, "download size is missing"},
      {{"https://x/t", sha, -5}, "download size is missing"},
  };
  for (const auto& c : cases) {
    auto r = Validate(c.f);
    // A wrongly accepted entry yields an empty text, which differs from the expected error, so one
    // comparison covers both outcomes.
    EXPECT_EQ(r ? "" : r.error().Text(), c.error) << c.f.url << " " << c.f.sha256 << " " << c.f.size;
  }
}

TEST(ParsePublicKey, TrimsAndCountsBytes) {
  // 32 zero bytes in standard base64, and its neighbours.
  const std::string k32 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  // 44 characters make 11 groups of 3 bytes, less one for the single "=", which gives 32.
  ASSERT_EQ(ParsePublicKey(k32).value(), std::string(32, '\0'));
  EXPECT_TRUE(ParsePublicKey(k32 + "\n"));
  // White space is dropped at the ends only; the table below has a line feed inside the text, and
  // that is refused.
  EXPECT_TRUE(ParsePublicKey("  " + k32 + " \r\n"));
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", "update public key is not 32 bytes"},      // 31
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", "update public key is not 32 bytes"},  // 33
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "update public key is not valid base64"},   // unpadded
      {"AAAAAAAAAAAAAAAAAAAAA\nAAAAAAAAAAAAAAAAAAAAAA=", "update public key is not valid base64"},
      {"not base64 at all!", "update public key is not valid base64"},
      {"", "update public key is not 32 bytes"},
  };
  for (const auto& c : cases) {
    auto k = ParsePublicKey(c.text);
    EXPECT_EQ(k ? "" : k.error().Text(), c.error) << c.text;
  }
}

// The steps before the signature is checked need no signer.
TEST(Verify, RefusesKeyAndSignatureShapesBeforeChecking) {
  // The right length is all this key needs, because these cases fail on shape or on a mismatch.
  const std::string key(32, '\x01');
  // 85 + 3 = 88 characters make 22 groups, 66 bytes less two for the "==".
  const std::string sig64 = std::string(85, 'A') + "A==";  // 64 zero bytes
  // The signature is well formed here, so only the key's length can cause the refusal.
  EXPECT_EQ(Verify("{}", sig64, std::string(31, '\x01')).error().Text(),
            "manifest signature cannot be checked: no valid public key");
  EXPECT_EQ(Verify("{}", sig64, "").error().Text(),
            "manifest signature cannot be checked: no valid public key");
  // A well-formed signature that is simply wrong gets past the shape checks.
  EXPECT_EQ(Verify("{}", sig64 + "\n", key).error().Text(), "manifest signature does not match");
  // Each text misses the 64-byte padded form in one way: wrong length, no padding, a line feed
  // inside or the other alphabet. The manifest "{}" has no version either, yet the signature's
  // error is the one returned, since the manifest is not read until the signature has matched.
  for (const std::string& bad : {std::string(84, 'A'),        // 63 bytes
                                 std::string(87, 'A') + "=",  // 65 bytes
                                 std::string(86, 'A'),        // unpadded
                                 std::string(42, 'A') + "\n" + std::string(43, 'A') + "A==",
                                 std::string(85, '-') + "A==",  // URL-safe alphabet
                                 std::string()})
    EXPECT_EQ(Verify("{}", bad, key).error().Text(), "manifest signature is malformed") << bad;
}

// The leading space and the CR LF must survive: the signature covers the bytes as served, and any
// trimming or line-end change would make it fail.
TEST(SignedBytes, TagThenManifest) {
  EXPECT_EQ(kManifestTag.size(), 18u);
  EXPECT_EQ(SignedBytes(" {}\r\n"), std::string(kManifestTag) + " {}\r\n");
}

}  // namespace
}  // namespace tavro::update
