// The backup key: the X25519 identity in backup.key to which every backup
// that leaves the computer is encrypted, and its recovery key, the same
// private key written in groups for the owner to keep on paper.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "age/age.hpp"
#include "apperr/apperr.hpp"
#include "base/error.hpp"

namespace tavro::backup {

// 400 `bad_recovery_key`, `wrong_key`; 409 `backup_key_unavailable`.
const apperr::Error& ErrBadRecoveryKey();
const apperr::Error& ErrWrongKey();
const apperr::Error& ErrKeyUnavailable();

// Loads backup.key, or makes a new key and stores it (mode 0600) when the
// file does not exist. An invalid file is never replaced.
Result<age::Identity> LoadOrCreateKey(const std::string& data_dir);

// "AGE-SECRET-KEY-1 XXXX XXXX ... XX": the prefix, then groups of four.
std::string FormatRecoveryKey(const age::Identity& id);

// Reads a typed recovery key: white space anywhere, any case and dashes
// between the groups are accepted; anything else is bad_recovery_key.
Result<age::Identity> ParseRecoveryKey(std::string_view typed);

// Opens an encrypted backup with any of `identities`. A file for another key
// is wrong_key; a failure of `in` itself (the upload's size cap, a cancelled
// request) comes back unchanged; any other header failure is logged and
// answered not_a_backup. Failures inside the payload show while reading.
Result<std::unique_ptr<age::Decryptor>> Decrypt(age::Reader in, std::span<const age::Identity> identities);

}  // namespace tavro::backup
