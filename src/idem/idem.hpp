// Idempotency keys: a money-moving request carries a client-made key in the
// header "Idempotency-Key", so a retry is harmless. The first success stores
// its reply under the key in the same transaction as its work; a repeat of
// the same request by the same user gets that reply back and changes
// nothing; the key with any other request, or from another user, is refused.
//
// Protocol of an idempotent create:
//   handler:  ValidKey, else ErrKeyRequired(); read the raw body; decode it;
//             fingerprint = Hash("POST /api/customers/{id}/payments", {id, body})
//   service:  in one WithTx, first LookupTx; a Stored reply ends the
//             transaction at once; else do the work and, last, StoreTx(201)
//   handler:  201 with the reply, or WriteReplay for a repeat
// Because lookup, work and stored reply commit together, a request that
// failed leaves no key behind and may be retried with the same key.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "apperr/apperr.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/conn.hpp"
#include "httpx/http.hpp"

namespace tavro::idem {

// 400 idempotency_key_required "This request needs a valid Idempotency-Key."
const apperr::Error& ErrKeyRequired();
// 409 idempotency_mismatch "That request key was already used for a different request."
const apperr::Error& ErrMismatch();

// The reply kept for a key: the first reply's status and JSON text.
struct Stored {
  int status = 0;
  std::string body;
};

// 8 to 64 bytes, each an ASCII letter, a digit, "-" or "_".
bool ValidKey(std::string_view key);

// The request fingerprint: lower-case hex SHA-256 of the scope text (the
// method, a blank and the route pattern as written, braces included), then
// each part as its length in 8 bytes big-endian followed by its bytes.
std::string Hash(std::string_view scope, std::span<const std::string_view> parts);
inline std::string Hash(std::string_view scope, std::initializer_list<std::string_view> parts) {
  return Hash(scope, std::span(parts.begin(), parts.size()));
}

// The stored reply for a repeat (same key, user and fingerprint), nothing for
// a new key, ErrMismatch() for any other use of a known key. `user_id` ""
// matches a row stored without a user.
Result<std::optional<Stored>> LookupTx(db::Conn& tx, std::string_view key, std::string_view user_id,
                                       std::string_view fingerprint);

// Keeps the reply under the key. A second store of one key fails on the
// primary key; any failure comes back unchanged.
Result<void> StoreTx(db::Conn& tx, std::string_view key, std::string_view user_id, int status,
                     std::string_view fingerprint, std::string_view body, Instant at);

// Deletes the keys stored before `cutoff`; gives how many.
Result<std::int64_t> Prune(db::Conn& tx, Instant cutoff);

// Answers a repeat: 200 with the stored reply written as every JSON reply is
// (so its bytes match the first answer's) and "Idempotent-Replay: true".
void WriteReplay(httpx::Response& w, const Stored& stored);

}  // namespace tavro::idem
