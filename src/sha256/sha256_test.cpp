#include "sha256/sha256.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>

namespace tavro::sha256 {
namespace {

std::string SodiumHex(std::string_view s) {
  Digest d;
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(s.data()), s.size());
  return Hex(d);
}

TEST(SHA256, KnownDigests) {
  EXPECT_EQ(Hex(Of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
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
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (std::size_t n : {1000u, 4095u, 4096u, 65'537u, 3'000'000u}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    const std::string_view s(data.data(), n);
    const std::string want = SodiumHex(s);
    EXPECT_EQ(Hex(Of(s)), want) << n;
    Hasher h;
    std::size_t at = 0;
    while (at < n) {
      const std::size_t take = std::min(n - at, static_cast<std::size_t>(rng() % 150));
      h.Update(s.substr(at, take));
      at += take;
    }
    EXPECT_EQ(Hex(h.Final()), want) << n << " in pieces";
  }
}

}  // namespace
}  // namespace tavro::sha256
