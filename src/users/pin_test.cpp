/*
 * Checks PIN validation, hashing and verification through their results and exact error texts.
 * Stored hash texts are built independently of HashPIN, by calling the argon2 library or by
 * joining fields encoded with B64, so VerifyPIN is tested against hashes it did not write. The
 * refusal cases start from one well-formed text and spoil a single part of it. The last test sends
 * a crowd of threads through VerifyPIN and reads the process-wide counters, which hashes run by
 * earlier tests in the same process also feed.
 */
#include "users/pin.hpp"

#include <argon2.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "testkit/result.hpp"
#include "users/errors.hpp"

namespace tavro::users {
namespace {

std::string B64(const std::vector<unsigned char>& b) {
  // The encoded length includes a terminating NUL, which sodium_bin2base64 writes into the string
  // and pop_back then removes. Left in place, it would sit in the middle of the joined hash text.
  std::string out(sodium_base64_encoded_len(b.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.pop_back();
  return out;
}

TEST(ValidatePIN, AcceptsFourToSixASCIIDigitsOnly) {
  struct Case {
    std::string pin;
    bool ok;
  };
  // The non-ASCII digits are four characters but eight bytes. The NUL case passes an explicit
  // length of 4, so it fails for its content and not its size; its literal is split because "\04"
  // would read as one octal escape.
  const Case cases[] = {
      {"0000", true},
      {"12345", true},
      {"123456", true},
      {"123", false},
      {"1234567", false},
      {"12a4", false},
      {" 1234", false},
      {"1234\n", false},
      {"", false},
      {"١٢٣٤", false},
      {"12.4", false},
      {std::string("12\0"
                   "4",
                   4),
       false},
  };
  for (const Case& c : cases) {
    auto r = ValidatePIN(c.pin);
    EXPECT_EQ(r.has_value(), c.ok) << "[" << c.pin << "]";
    if (!r) {
      EXPECT_TRUE(IsErr(r.error(), ErrInvalidPIN()));
    }
  }
}

TEST(HashPIN, WritesTheFixedFormatAndVerifies) {
  auto h = HashPIN("4821");
  ASSERT_THAT(h, testkit::IsOk());
  // 31 characters up to and including the "$" before the salt, 22 for the 16-byte salt, one "$"
  // and 43 for the 32-byte key make 97.
  EXPECT_EQ(h->size(), 97u);
  EXPECT_TRUE(h->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *h;
  auto again = HashPIN("4821");
  ASSERT_TRUE(again);
  EXPECT_NE(*h, *again) << "each hash has its own salt";

  EXPECT_EQ(VerifyPIN(*h, "4821"), true);
  EXPECT_EQ(VerifyPIN(*h, "4822"), false);
  // The right PIN with one more digit must fail too: the whole input counts, not a prefix.
  EXPECT_EQ(VerifyPIN(*h, "48210"), false);
}

TEST(VerifyPIN, UsesTheCostsTheStoredTextCarries) {
  const std::string pin = "990011";
  const std::string salt = "sixteen-byte-slt";
  struct Case {
    uint32_t t, m, p;
  };
  // None of these costs are the ones HashPIN writes, so a check with fixed costs would fail here.
  // The last case, 64 KiB over 8 lanes, sits exactly on the floor of 8 KiB per lane.
  for (const Case c : {Case{3, 65536, 1}, Case{1, 1024, 4}, Case{1, 64, 8}}) {
    std::vector<char> enc(argon2_encodedlen(c.t, c.m, c.p, salt.size(), 32, Argon2_id) + 1);
    ASSERT_EQ(argon2id_hash_encoded(c.t, c.m, c.p, pin.data(), pin.size(), salt.data(), salt.size(), 32,
                                    enc.data(), enc.size()),
              ARGON2_OK);
    // Building from the pointer stops at the NUL, so spare bytes of the buffer stay out of the
    // text.
    const std::string text(enc.data());
    EXPECT_EQ(VerifyPIN(text, pin), true) << text;
    EXPECT_EQ(VerifyPIN(text, "990012"), false) << text;
  }
}

// The reference library refuses fewer than 8 KiB per lane; the algorithm
// rounds such a request up to that floor, so a stored m=8,p=4 means 32 KiB.
TEST(VerifyPIN, RaisesMemoryBelowTheLaneFloor) {
  const std::string pin = "5555";
  const std::vector<unsigned char> salt(16, 7);
  std::vector<unsigned char> key(32);
  // The key is made with 32 KiB, 8 for each of 4 lanes, while the texts below claim 8 and 0. They
  // can match only if VerifyPIN raises the memory before hashing.
  ASSERT_EQ(
      argon2id_hash_raw(1, 32, 4, pin.data(), pin.size(), salt.data(), salt.size(), key.data(), key.size()),
      ARGON2_OK);
  const std::string text = "$argon2id$v=19$m=8,t=1,p=4$" + B64(salt) + "$" + B64(key);
  EXPECT_EQ(VerifyPIN(text, pin), true);
  EXPECT_EQ(VerifyPIN("$argon2id$v=19$m=0,t=1,p=4$" + B64(salt) + "$" + B64(key), pin), true);
}

TEST(VerifyPIN, RefusesUnusableHashTexts) {
  const std::string salt = B64(std::vector<unsigned char>(16, 1));
  const std::string key = B64(std::vector<unsigned char>(32, 2));
  const auto text = [&](std::string params, std::string s, std::string k) {
    return "$argon2id$v=19$" + params + "$" + s + "$" + k;
  };
  const std::string good = text("m=19456,t=2,p=1", salt, key);
  // The unspoiled text must be usable and merely not match, giving false and no error. Otherwise
  // the cases below could fail for a reason they all share.
  ASSERT_EQ(VerifyPIN(good, "1234"), false);

  struct Case {
    std::string hash;
    std::string error;
  };
  // Two kinds of limit are told apart. A number too big for its field, such as m=4294967296 (2^32)
  // or p=256, is a parse error, while one that parses but breaks a cost bound, such as t=17 or
  // m=262145, is "invalid argon2 params". Salts and keys of 7, 15 and 65 bytes are one byte
  // outside their bounds.
  const Case cases[] = {
      {"", "unsupported pin hash format"},
      {good + "$extra", "unsupported pin hash format"},
      {"$argon2i$v=19$m=19456,t=2,p=1$" + salt + "$" + key, "unsupported pin hash format"},
      {"$Argon2id$v=19$m=19456,t=2,p=1$" + salt + "$" + key, "unsupported pin hash format"},
      {"$argon2id$v=16$m=19456,t=2,p=1$" + salt + "$" + key, "unsupported argon2 version"},
      {"$argon2id$v=19x$m=19456,t=2,p=1$" + salt + "$" + key, "unsupported argon2 version"},
      {"$argon2id$19$m=19456,t=2,p=1$" + salt + "$" + key, "unsupported argon2 version"},
      {text("m=19456,t=2", salt, key), "parse argon2 params: want \"m=<memory>,t=<passes>,p=<parallelism>\""},
      {text("t=2,m=19456,p=1", salt, key),
       "parse argon2 params: want \"m=<memory>,t=<passes>,p=<parallelism>\""},
      {text("m=19456,t=2,p=1,x=1", salt, key),
       "parse argon2 params: want \"m=<memory>,t=<passes>,p=<parallelism>\""},
      {text("m=,t=2,p=1", salt, key), "parse argon2 params: m is not a decimal number"},
      {text("m=-1,t=2,p=1", salt, key), "parse argon2 params: m is not a decimal number"},
      {text("m=4294967296,t=2,p=1", salt, key), "parse argon2 params: m is out of range"},
      {text("m=19456,t=4294967296,p=1", salt, key), "parse argon2 params: t is out of range"},
      {text("m=19456,t=2,p=256", salt, key), "parse argon2 params: p is out of range"},
      {text("m=19456,t=2,p=1", salt + "=", key), "decode salt: illegal base64 data"},
      {text("m=19456,t=2,p=1", "AQEB-AEB", key), "decode salt: illegal base64 data"},
      {text("m=19456,t=2,p=1", salt, key + "=="), "decode key: illegal base64 data"},
      {text("m=19456,t=2,p=1", salt, "!" + key), "decode key: illegal base64 data"},
      {text("m=19456,t=0,p=1", salt, key), "invalid argon2 params"},
      {text("m=19456,t=17,p=1", salt, key), "invalid argon2 params"},
      {text("m=19456,t=2,p=0", salt, key), "invalid argon2 params"},
      {text("m=262145,t=2,p=1", salt, key), "invalid argon2 params"},
      {text("m=19456,t=2,p=1", B64(std::vector<unsigned char>(7, 1)), key), "invalid argon2 params"},
      {text("m=19456,t=2,p=1", salt, B64(std::vector<unsigned char>(15, 2))), "invalid argon2 params"},
      {text("m=19456,t=2,p=1", salt, B64(std::vector<unsigned char>(65, 2))), "invalid argon2 params"},
  };
  for (const Case& c : cases) {
    auto r = VerifyPIN(c.hash, "1234");
    // Stops here on an unexpected success, since the next line reads the error.
    ASSERT_FALSE(r) << c.hash;
    EXPECT_EQ(r.error().Text(), c.error) << c.hash;
  }
}

// The accepting side of the refusals above: 16 passes, an 8-byte salt, and keys of 16 and 64 bytes
// all still verify.
TEST(VerifyPIN, AcceptsTheEdgesOfTheBounds) {
  const std::string pin = "2468";
  const std::vector<unsigned char> salt(8, 3);
  for (std::size_t keylen : {16u, 64u}) {
    std::vector<unsigned char> key(keylen);
    ASSERT_EQ(
        argon2id_hash_raw(16, 8, 1, pin.data(), pin.size(), salt.data(), salt.size(), key.data(), key.size()),
        ARGON2_OK);
    EXPECT_EQ(VerifyPIN("$argon2id$v=19$m=8,t=16,p=1$" + B64(salt) + "$" + B64(key), pin), true) << keylen;
  }
}

// A crowd of checks at once runs a few hashes at a time (the processors,
// at most 4), and every one still gets its answer.
TEST(VerifyPIN, RunsABoundedNumberOfHashesAtOnce) {
  const std::size_t limit = PINHashesAtOnceLimit();
  EXPECT_GE(limit, 1u);
  // hardware_concurrency may return 0 when the count is unknown, so it is raised to 1 before the
  // cap of 4 applies.
  EXPECT_LE(limit, std::min<std::size_t>(4, std::max(1u, std::thread::hardware_concurrency())));
  auto hash = HashPIN("2580");
  ASSERT_THAT(hash, testkit::IsOk());
  constexpr int kAtOnce = 12;
  std::latch start(kAtOnce);
  // Sized up front so that each thread writes its own element, without a lock and without the
  // vector moving.
  std::vector<Result<bool>> got(kAtOnce);
  std::vector<std::thread> crowd;
  for (int i = 0; i < kAtOnce; ++i)
    crowd.emplace_back([&, i] {
      // Holds every thread until all twelve have arrived, so that their checks overlap.
      start.arrive_and_wait();
      got[i] = VerifyPIN(*hash, i % 2 == 0 ? "2580" : "0000");
    });
  // Joining first makes the results and the high-water mark complete before they are read.
  for (auto& t : crowd) t.join();
  for (int i = 0; i < kAtOnce; ++i) {
    ASSERT_TRUE(got[i]) << got[i].error().Text();
    EXPECT_EQ(*got[i], i % 2 == 0) << i;
  }
  // Twelve wait on one another: the turns fill up, and never overflow.
  EXPECT_EQ(PINHashesAtOnceMost(), limit);
}

}  // namespace
}  // namespace tavro::users
