// Session and approval tokens. A token is handed out once and never stored:
// the database keeps only its hash, so a copy of the database signs nobody
// in.
#pragma once

#include <string>
#include <string_view>

namespace tavro::users {

// 32 random bytes in URL-safe Base64 without padding (43 characters).
std::string NewToken();

// SHA-256 of the token's bytes as 64 lower-case hex digits.
std::string HashToken(std::string_view token);

}  // namespace tavro::users
