/*
 * Checks the hashing against published digests and against libsodium's own functions as a
 * reference. Where Accelerated() is true, the comparison sets the SHA instructions against an
 * independent implementation. Random data comes from fixed seeds, so a failing length can be
 * reproduced.
 */
#include "sha256/sha256.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>

namespace tavro::sha256 {
namespace {

// The reference digest, from libsodium's one-shot function without going through Hasher.
std::string SodiumHex(std::string_view s) {
  Digest d;
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(s.data()), s.size());
  return Hex(d);
}

TEST(SHA256, KnownDigests) {
  EXPECT_EQ(Hex(Of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The last message below is 56 bytes long, the shortest length whose padding spills into a
  // second block.
  EXPECT_EQ(Hex(Of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Every length around the block and padding edges, and megabytes, fed
// whole and in uneven pieces, against libsodium's own digest.
TEST(SHA256, AgreesWithLibsodiumForAnyLengthAndPieces) {
  std::mt19937 rng(7);
  std::string data(3'000'000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  std::vector<std::size_t> lengths;
  // Covers the edges at 55 and 56, 63 and 64, and 119 and 120 bytes, where padding or block counts
  // change.
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (std::size_t n : {1000u, 4095u, 4096u, 65'537u, 3'000'000u}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    const std::string_view s(data.data(), n);
    const std::string want = SodiumHex(s);
    EXPECT_EQ(Hex(Of(s)), want) << n;
    Hasher h;
    std::size_t at = 0;
    while (at < n) {
      // A piece has 0 to 149 bytes: some are empty, some only add to a pending block, and some
      // complete one and carry whole blocks behind it.
      const std::size_t take = std::min(n - at, static_cast<std::size_t>(rng() % 150));
      h.Update(s.substr(at, take));
      at += take;
    }
    EXPECT_EQ(Hex(h.Final()), want) << n << " in pieces";
  }
}

// Keys shorter than, as long as and longer than a block, against
// libsodium's HMAC, and one published vector.
TEST(SHA256, HmacAgreesWithLibsodiumForAnyKeyLength) {
  EXPECT_EQ(Hex(Hmac({}, {})), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(Hex(Hmac(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  std::mt19937 rng(11);
  std::string bytes(300, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  // 64 is the longest key used as it stands; 65 is the first that is hashed beforehand.
  for (std::size_t key_len : {0u, 1u, 32u, 63u, 64u, 65u, 200u}) {
    for (std::size_t msg_len : {0u, 55u, 64u, 300u}) {
      // The message starts 7 bytes into the buffer, so the 300 case is cut to 293 to end exactly
      // at the buffer's end.
      const std::string_view key(bytes.data(), key_len),
          msg(bytes.data() + 7, msg_len - (msg_len == 300 ? 7 : 0));
      Digest want;
      // The streaming calls are used because they accept a key of any length.
      crypto_auth_hmacsha256_state st;
      crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
      crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
      crypto_auth_hmacsha256_final(&st, want.data());
      EXPECT_EQ(Hex(Hmac(key, msg)), Hex(want)) << key_len << " " << msg_len;
    }
  }
}

}  // namespace
}  // namespace tavro::sha256
