/*
 * Keeps the shop's backup key in a file, converts it to and from the form people write down, and
 * opens encrypted backups with it. FormatRecoveryKey and ParseRecoveryKey belong together: the
 * parser must undo whatever grouping the formatter adds. Decrypt maps age's failures to fixed
 * errors, so that callers can tell a wrong key from a file that isn't a backup.
 */
#include "backup/keys.hpp"

#include <memory>

#include "backup/internal.hpp"
#include "fsx/fsx.hpp"
#include "logging/logging.hpp"
#include "text/text.hpp"

namespace tavro::backup {

TAVRO_FIXED_ERROR(ErrBadRecoveryKey, apperr::Invalid, "bad_recovery_key",
                  "That recovery key isn't valid. Check each group of letters.")

TAVRO_FIXED_ERROR(ErrWrongKey, apperr::Invalid, "wrong_key",
                  "This backup was made with a different recovery key. Enter "
                  "the recovery key written down for that shop.")

TAVRO_FIXED_ERROR(ErrKeyUnavailable, apperr::Conflict, "backup_key_unavailable",
                  "The backup key isn't ready yet. Try again in a moment.")

Result<age::Identity> LoadOrCreateKey(const std::string& data_dir) {
  const std::string path = data_dir + "/backup.key";
  auto text = fsx::ReadFile(path);
  if (!text) {
    // A new key is made only when the file is missing. After any other read error, overwriting it
    // could lose the key that existing backups need.
    if (!text.error().Is(fsx::ErrNotExist)) return Fail(Wrap(text.error(), "read backup key"));
    const age::Identity id = age::Generate();
    // Saved before it is returned, so no backup is made with a key that isn't on disk.
    TRY_WRAP(fsx::WriteFileAtomic(path, id.String() + "\n", 0600), "save backup key");
    return id;
  }
  // The parser's error never carries the file's content.
  auto id = age::ParseIdentity(text::Trim(*text));
  if (!id)
    return Fail(
        Wrap(id.error(),
             "backup.key is not a valid key (restore it from a copy, or move it aside to start a new key)"));
  return id;
}

std::string FormatRecoveryKey(const age::Identity& id) {
  const std::string text = id.String();
  std::string out(age::kSecretKeyPrefix);
  // Groups of four, the last one shorter if need be: ABCDEFGHIJ after the prefix becomes " ABCD
  // EFGH IJ".
  for (std::size_t i = age::kSecretKeyPrefix.size(); i < text.size(); i += 4) out += " " + text.substr(i, 4);
  return out;
}

Result<age::Identity> ParseRecoveryKey(std::string_view typed) {
  // Every run of white space (Unicode's, no-break space included) becomes
  // one blank, and then the blanks go.
  std::string s = text::CollapseSpace(typed);
  std::erase(s, ' ');
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!s.starts_with(age::kSecretKeyPrefix)) return Fail(ErrBadRecoveryKey());
  std::string rest = s.substr(age::kSecretKeyPrefix.size());
  // Dashes go only after the prefix is cut off, because the prefix contains dashes itself. Typed
  // as "ab-cd ef", the rest becomes ABCDEF.
  std::erase(rest, '-');
  auto id = age::ParseIdentity(std::string(age::kSecretKeyPrefix) + rest);
  if (!id) return Fail(ErrBadRecoveryKey());
  return id;
}

Result<std::unique_ptr<age::Decryptor>> Decrypt(age::Reader in, std::span<const age::Identity> identities) {
  // The source's own failures are told apart from the header's by noting
  // them on the way through.
  auto source_failed = std::make_shared<bool>(false);
  age::Reader noted = [in = std::move(in), source_failed](char* buf, std::size_t n) -> Result<std::size_t> {
    auto got = in(buf, n);
    if (!got) *source_failed = true;
    return got;
  };
  auto opened = age::Decryptor::Open(std::move(noted), identities);
  if (opened) return opened;
  // Tested first, so that a failed read is passed on as it is and not reported as a bad backup.
  if (*source_failed) return Fail(opened.error());
  if (opened.error().Is(age::ErrNoIdentityMatched)) return Fail(ErrWrongKey());
  logging::Warn("backup header unreadable", {{"err", opened.error()}});
  return Fail(ErrNotABackup());
}

}  // namespace tavro::backup
