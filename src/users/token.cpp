#include "users/token.hpp"

#include <sodium.h>

#include <array>

#include "sha256/sha256.hpp"

namespace tavro::users {

std::string NewToken() {
  std::array<unsigned char, 32> raw;
  // randombytes_buf cannot fail: libsodium aborts the process itself when
  // the system's random source is unusable.
  randombytes_buf(raw.data(), raw.size());
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), raw.data(), raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string HashToken(std::string_view token) { return sha256::Hex(sha256::Of(token)); }

}  // namespace tavro::users
