/*
 * Stores the reply to a keyed request in idempotency_key and finds it again when the key returns.
 * ValidKey checks the key's form, and Hash makes the fingerprint that tells one request from
 * another. LookupTx finds an earlier reply by key and StoreTx records a new one. Both work on the
 * connection they are given and begin or commit nothing themselves, so the caller decides what is
 * committed together. WriteReplay and PostedReply build the HTTP reply.
 */
#include "idem/idem.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "db/time.hpp"
#include "httpx/json.hpp"
#include "idem/posting.hpp"
#include "sha256/sha256.hpp"

namespace tavro::idem {

TAVRO_FIXED_ERROR(ErrKeyRequired, apperr::Invalid, "idempotency_key_required",
                  "This request needs a valid Idempotency-Key.")

TAVRO_FIXED_ERROR(ErrMismatch, apperr::Conflict, "idempotency_mismatch",
                  "That request key was already used for a different request.")

bool ValidKey(std::string_view key) {
  // Counted in bytes, with 8 and 64 both allowed.
  if (key.size() < 8 || key.size() > 64) return false;
  for (char c : key) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The order of the parts and the width of the lengths are part of the stored fingerprint: after a
// change to either, a repeat of a request stored earlier fails with ErrMismatch.
std::string Hash(std::string_view scope, std::span<const std::string_view> parts) {
  sha256::Hasher h;
  h.Update(scope);
  for (std::string_view part : parts) {
    // The lengths keep ("ab", "c") and ("a", "bc") apart.
    std::array<char, 8> len;
    const std::uint64_t n = part.size();
    // Highest byte first, by shifts, so the hash doesn't depend on the machine's byte order: 258
    // gives six zero bytes, then 1 and 2.
    for (int i = 0; i < 8; ++i) len[static_cast<std::size_t>(i)] = static_cast<char>(n >> (8 * (7 - i)));
    h.Update({len.data(), len.size()});
    h.Update(part);
  }
  return sha256::Hex(h.Final());
}

Result<std::optional<Stored>> LookupTx(db::Conn& tx, std::string_view key, std::string_view user_id,
                                       std::string_view fingerprint) {
  auto row = TRY(tx.QueryRow(
      "SELECT user_id, request_hash, status_code, response_json FROM idempotency_key WHERE key = ?", {key}));
  // An unused key is a success with nothing in it, not an error.
  if (!row) return std::optional<Stored>();
  // The row is found by key alone, so the user is compared here; another user's key and a changed
  // request get the same error, and no stored reply.
  if (row->Text(0) != user_id || row->Text(1) != fingerprint) return Fail(ErrMismatch());
  return std::optional<Stored>(Stored{static_cast<int>(row->Int(2)), row->Text(3)});
}

Result<void> StoreTx(db::Conn& tx, std::string_view key, std::string_view user_id, int status,
                     std::string_view fingerprint, std::string_view body, Instant at) {
  TRY(tx.Exec(
      "INSERT INTO idempotency_key (key, user_id, request_hash, status_code, response_json, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {key, db::NullString(user_id), fingerprint, status, body, db::FormatTime(at)}));
  return {};
}

Result<std::int64_t> Prune(db::Conn& tx, Instant cutoff) {
  // A row made exactly at the cutoff stays. The comparison relies on StoreTx writing created_at
  // through the same db::FormatTime.
  return tx.Exec("DELETE FROM idempotency_key WHERE created_at < ?", {db::FormatTime(cutoff)});
}

void WriteReplay(httpx::Response& w, const Stored& stored) {
  // ordered_json keeps the members in their stored order, and with exceptions off a broken body
  // comes back as a discarded value.
  const auto value = nlohmann::ordered_json::parse(stored.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // Never expected (the body was written as JSON); the bytes as stored
    // still beat losing the reply.
    httpx::WriteJSON(w, 200);
    w.body = stored.body;
  } else {
    // Goes out as 200 whatever status was stored, as PostedReply does for a replay; the header
    // below marks it as one.
    httpx::WriteJSON(w, 200, value);
  }
  w.SetHeader("Idempotent-Replay", "true");
}

httpx::Response PostedReply(bool replayed, const nlohmann::ordered_json& value) {
  httpx::Response w;
  httpx::WriteJSON(w, replayed ? 200 : 201, value);
  if (replayed) w.SetHeader("Idempotent-Replay", "true");
  return w;
}

}  // namespace tavro::idem
