// SHA-256, and HMAC-SHA-256 over it: the one implementation every part of
// the program hashes with. On processors with the SHA instructions (most
// made since 2017) the blocks go through them, several times faster than
// libsodium's portable code, which does the work everywhere else: the
// digest is the same either way. Worth it where megabytes are hashed, such
// as the till's catalogue and its entity tag, and every snapshot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::sha256 {

inline constexpr std::size_t kDigestBytes = 32;
using Digest = std::array<std::uint8_t, kDigestBytes>;

class Hasher {
 public:
  Hasher();
  // The state is wiped: under an HMAC key it is as secret as the key.
  ~Hasher();
  Hasher(const Hasher&) = default;
  Hasher& operator=(const Hasher&) = default;
  void Update(std::string_view bytes);
  // The digest of everything given; the hasher is spent afterwards.
  Digest Final();

 private:
  bool accelerated_;
  // Through the SHA instructions: the chaining state, a part block waiting
  // for the rest, and the length so far.
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pending_len_ = 0;
  std::uint64_t total_ = 0;
  // Otherwise libsodium's own state, kept here without its header.
  alignas(16) std::array<std::uint8_t, 128> sodium_{};
};

Digest Of(std::string_view bytes);

// HMAC-SHA-256 of `message` under `key` (any length).
Digest Hmac(std::string_view key, std::string_view message);

// The digest's bytes as text, for feeding into another hash or HMAC.
inline std::string_view Bytes(const Digest& d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

// The 64 lower-case hexadecimal digits of a digest.
std::string Hex(const Digest& d);

// Whether the SHA instructions are used on this processor.
bool Accelerated();

}  // namespace tavro::sha256
