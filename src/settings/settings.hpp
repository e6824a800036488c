// The settings store: small configuration values kept as JSON text under a
// key in the `setting` table (shop details, point-of-sale, printer and
// cash-up settings, backup markers). Both operations run on the caller's
// connection, inside its transaction when it has one, and return errors
// unchanged.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/conn.hpp"

namespace tavro::settings {

// Stores `value` as JSON under `key`, or replaces the value and its time
// when the key exists. A value that cannot be written as JSON fails before
// anything is written.
Result<void> Set(db::Conn& tx, std::string_view key, const nlohmann::ordered_json& value, Instant at);

// Reads the value of `key` into `dest` and tells whether the key exists.
// A missing key leaves `dest` as it was, so the caller's default stays. A
// stored value that does not fit `dest` (a text where a number is wanted)
// is an error, although the key exists. A stored JSON null leaves a text or
// number destination as it was.
Result<bool> Get(db::Conn& tx, std::string_view key, nlohmann::ordered_json& dest);
Result<bool> Get(db::Conn& tx, std::string_view key, std::string& dest);
Result<bool> Get(db::Conn& tx, std::string_view key, std::int64_t& dest);

}  // namespace tavro::settings
