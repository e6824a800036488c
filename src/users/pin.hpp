// PINs and their stored hashes.
//
// A PIN is 4 to 6 ASCII digits. Only its Argon2id hash is kept, as the text
//   $argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt>$<key>
// with salt and key in standard Base64 without padding. New hashes use
// m=19456, t=2, p=1, a 16-byte salt and a 32-byte key (97 characters); a
// stored hash is checked with the costs it carries, so hashes written with
// other costs keep working.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavro::users {

// Nothing, or 400 `invalid_pin` "PIN must be 4 to 6 digits.".
Result<void> ValidatePIN(std::string_view pin);

// A new hash text for the PIN, with a fresh random salt. It does not
// validate the PIN; callers do that first.
Result<std::string> HashPIN(std::string_view pin);

// True when the PIN matches, false when it does not. A hash text that cannot
// be used fails with a plain error: "unsupported pin hash format",
// "unsupported argon2 version", "parse argon2 params: ...", "decode salt:
// ...", "decode key: ..." or "invalid argon2 params" (costs outside t 1-16,
// p at least 1, m at most 262144 KiB; salt under 8 bytes; key outside 16-64
// bytes).
Result<bool> VerifyPIN(std::string_view hash, std::string_view pin);

// HashPIN and VerifyPIN run at most this many hashes at once in the
// process (the processors, at most 4); more wait their turn.
std::size_t PINHashesAtOnceLimit();
// The most that have run at once so far.
std::size_t PINHashesAtOnceMost();

}  // namespace tavro::users
