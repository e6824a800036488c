/*
 * Computes SHA-256 by one of two paths, chosen once per Hasher from what the processor supports.
 * On the accelerated path Update gathers bytes into 64-byte blocks, Compress folds them into
 * state_, and Final pads the remainder and writes out the words; on the other path each call goes
 * straight to libsodium's state in sodium_. Of and Hmac are built on Hasher, so they follow the
 * same choice. The two paths use separate members, so a hasher must stay on the path it started
 * with.
 */
#include "sha256/sha256.hpp"

#include <sodium.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Decides at build time whether BlocksSHA exists; HasSHA still decides at run time whether it may
// be called.
#define TAVRO_SHA_X86 1
#endif

namespace tavro::sha256 {

namespace {

// SHA-256's round constants. Step g of BlocksSHA loads the four that start at index 4 * g, so
// their order matters.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// SHA-256's starting state, words a to h in the order BlocksSHA loads them.
constexpr std::array<std::uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#ifdef TAVRO_SHA_X86

// The blocks through the SHA extensions: four rounds per step, the message
// schedule kept in four registers that take turns.
__attribute__((target("sha,sse4.1,ssse3"))) void BlocksSHA(std::uint32_t* state, const std::uint8_t* p,
                                                           std::size_t n) {
  // Reverses the bytes within each 32-bit word, because SHA-256 reads its message big-endian and
  // x86 loads little-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The state as the instructions want it: ABEF and CDGH.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  // Reversing the second half gives E to H from the highest lane down. The align then joins AB
  // from tmp with EF, and the blend joins CD with GH.
  __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);

  for (; n > 0; --n, p += 64) {
    // The state before the block is added back after its 64 rounds, as SHA-256 requires.
    const __m128i abef_in = abef, cdgh_in = cdgh;
    // w[g & 3] holds the four message words of step g. Each step's words
    // are made while the step before runs its rounds, so that the rounds,
    // the long chain, never wait for them.
    __m128i w[4];
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      if (g < 4)
        w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), byte_swap);
      __m128i msg =
          _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound.data() + 4 * g)));
      // Each instruction runs two rounds using the two low words of msg and returns the new ABEF,
      // while the old ABEF serves as the new CDGH. That is why the two variables swap roles here
      // and swap back at the second call.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
      if (g >= 3 && g <= 14) {
        // The words of step g+1, begun by msg1 two steps ago.
        __m128i& next = w[(g + 1) & 3];
        // Adds the words from seven places back, which straddle two registers. It must run before
        // the msg1 line below, which overwrites w[(g + 3) & 3] with the start of a later step. At
        // g = 3, for example, it reads w[3] and w[2] to finish w[0] for step 4, and then w[2] is
        // reused for step 6.
        next = _mm_add_epi32(next, _mm_alignr_epi8(w[g & 3], w[(g + 3) & 3], 4));
        next = _mm_sha256msg2_epu32(next, w[g & 3]);
      }
      // Moves the two upper words down for the second pair of rounds.
      msg = _mm_shuffle_epi32(msg, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
      // The first half of the words of step g+3.
      if (g >= 1 && g <= 12) w[(g + 3) & 3] = _mm_sha256msg1_epu32(w[(g + 3) & 3], w[g & 3]);
    }
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
  }

  // Undoes the rearrangement made at the start, so state again holds a to h in memory order.
  tmp = _mm_shuffle_epi32(abef, 0x1B);
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(tmp, cdgh, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(cdgh, tmp, 8));
}

// The static local runs the processor query once, even when several threads ask first at the same
// time. All three features must be present because BlocksSHA is compiled for all three.
bool HasSHA() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") &&
           __builtin_cpu_supports("ssse3");
  }();
  return has;
}

#else

bool HasSHA() { return false; }

#endif

}  // namespace

bool Accelerated() { return HasSHA(); }

namespace {

// Views the raw bytes as libsodium's state, which lets the header avoid including sodium.h. The
// assertion stops the build if the library's type outgrows the storage or its alignment.
crypto_hash_sha256_state* Sodium(std::array<std::uint8_t, 128>& storage) {
  static_assert(sizeof(crypto_hash_sha256_state) <= 128 && alignof(crypto_hash_sha256_state) <= 16);
  return reinterpret_cast<crypto_hash_sha256_state*>(storage.data());
}

// Reached only when accelerated_ is true. Without x86 support HasSHA returns false, so the empty
// branch exists just to compile.
void Compress(std::uint32_t* state, const std::uint8_t* p, std::size_t blocks) {
#ifdef TAVRO_SHA_X86
  BlocksSHA(state, p, blocks);
#else
  (void)state, (void)p, (void)blocks;
#endif
}

}  // namespace

Hasher::Hasher() : accelerated_(HasSHA()), state_(kInitial) {
  if (!accelerated_) crypto_hash_sha256_init(Sodium(sodium_));
}

Hasher::~Hasher() {
  sodium_memzero(state_.data(), sizeof state_);
  sodium_memzero(pending_.data(), pending_.size());
  sodium_memzero(sodium_.data(), sodium_.size());
}

// Between calls on the accelerated path pending_len_ stays below 64. With 10 bytes pending and 100
// given, 54 complete the block, it is compressed, and the other 46 become the new pending bytes.
void Hasher::Update(std::string_view bytes) {
  auto p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t n = bytes.size();
  if (n == 0) return;
  if (!accelerated_) {
    crypto_hash_sha256_update(Sodium(sodium_), p, n);
    return;
  }
  total_ += n;
  if (pending_len_ > 0) {
    const std::size_t take = std::min(n, pending_.size() - pending_len_);
    std::memcpy(pending_.data() + pending_len_, p, take);
    pending_len_ += take;
    p += take;
    n -= take;
    // The input ran out before the block was full; going on would reset pending_len_ and lose the
    // bytes just copied.
    if (pending_len_ < pending_.size()) return;
    Compress(state_.data(), pending_.data(), 1);
    pending_len_ = 0;
  }
  // Whole blocks are compressed directly from the caller's memory, without a copy through
  // pending_.
  if (n >= 64) Compress(state_.data(), p, n / 64);
  p += n / 64 * 64;
  n %= 64;
  if (n > 0) std::memcpy(pending_.data(), p, n);
  pending_len_ = n;
}

Digest Hasher::Final() {
  Digest out;
  if (!accelerated_) {
    crypto_hash_sha256_final(Sodium(sodium_), out.data());
    return out;
  }
  // A one bit, zeros up to 56 bytes into the last block, then the length
  // in bits, big-endian.
  const std::uint64_t bits = total_ * 8;
  std::array<std::uint8_t, 128> tail{};
  std::memcpy(tail.data(), pending_.data(), pending_len_);
  tail[pending_len_] = 0x80;
  // The 0x80 byte and the 8-byte length need 9 bytes, so 55 pending bytes still fit in one block
  // (55 + 9 = 64), while 56 need a second.
  const std::size_t len = pending_len_ < 56 ? 64 : 128;
  for (int i = 0; i < 8; ++i)
    tail[len - 1 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  Compress(state_.data(), tail.data(), len / 64);
  // Writes each word with its high byte first, whatever the processor's own byte order.
  for (std::size_t i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(state_[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(state_[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(state_[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(state_[i]);
  }
  return out;
}

Digest Of(std::string_view bytes) {
  Hasher h;
  h.Update(bytes);
  return h.Final();
}

Digest Hmac(std::string_view key, std::string_view message) {
  // A key longer than a block is hashed first; the block-sized key is then
  // the inner and outer pads' source.
  constexpr std::size_t kBlock = 64;
  std::array<std::uint8_t, kBlock> pad{};
  // Declared outside the if because key may become a view of it and is read afterwards.
  Digest long_key{};
  if (key.size() > kBlock) {
    long_key = Of(key);
    key = Bytes(long_key);
  }
  // A shorter key keeps the zeros that follow it in pad. The test for empty avoids handing memcpy
  // the null pointer of a default string_view.
  if (!key.empty()) std::memcpy(pad.data(), key.data(), key.size());
  for (auto& b : pad) b ^= 0x36;
  Hasher inner;
  inner.Update({reinterpret_cast<const char*>(pad.data()), pad.size()});
  inner.Update(message);
  Digest inner_sum = inner.Final();
  // XOR with 0x36 again cancels the inner pad, so this one pass turns key ^ 0x36 into key ^ 0x5c
  // without reading the key again.
  for (auto& b : pad) b ^= 0x36 ^ 0x5c;
  Hasher outer;
  outer.Update({reinterpret_cast<const char*>(pad.data()), pad.size()});
  outer.Update(Bytes(inner_sum));
  Digest out = outer.Final();
  // Wipes the local copies derived from the key; the two hashers wipe their own state when
  // destroyed.
  sodium_memzero(pad.data(), pad.size());
  sodium_memzero(long_key.data(), long_key.size());
  sodium_memzero(inner_sum.data(), inner_sum.size());
  return out;
}

std::string Hex(const Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * d.size(), '0');
  for (std::size_t i = 0; i < d.size(); ++i) {
    // High half first: the byte 0xba becomes "ba".
    out[2 * i] = kDigits[d[i] >> 4];
    out[2 * i + 1] = kDigits[d[i] & 15];
  }
  return out;
}

}  // namespace tavro::sha256
