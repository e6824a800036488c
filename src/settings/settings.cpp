/*
 * Keeps each setting as JSON text in one row and checks its type on the way out. Set serialises
 * before it touches the table; the Get overloads share readText and parse, then differ in what
 * they accept. Nothing here opens a transaction, so a caller that needs several settings to change
 * together must supply one.
 */
#include "settings/settings.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "db/time.hpp"

namespace tavro::settings {

using nlohmann::ordered_json;

namespace {

// The stored JSON text of `key`, or none.
Result<std::optional<std::string>> readText(db::Conn& tx, std::string_view key) {
  auto row = TRY(tx.QueryRow("SELECT value_json FROM setting WHERE key = ?", {key}));
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(row->Text(0));
}

Result<ordered_json> parse(const std::string& text) {
  // With exceptions off, bad text yields a discarded value, which becomes an ordinary error
  // result.
  ordered_json v = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return Fail("json: the stored value is not valid JSON");
  return v;
}

Error wrongType(const ordered_json& v, const char* want) {
  return Error(std::string("json: cannot read a ") + v.type_name() + " as " + want);
}

}  // namespace

Result<void> Set(db::Conn& tx, std::string_view key, const ordered_json& value, Instant at) {
  std::string text;
  try {
    // dump() throws on a string that is not valid UTF-8.
    text = value.dump();
  } catch (const ordered_json::exception& e) {
    return Fail(e.what());
  }
  TRY(tx.Exec(
      "INSERT INTO setting (key, value_json, updated_at) VALUES (?, ?, ?) "
      "ON CONFLICT (key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at",
      {key, text, db::FormatTime(at)}));
  return {};
}

Result<bool> Get(db::Conn& tx, std::string_view key, ordered_json& dest) {
  auto text = TRY(readText(tx, key));
  if (!text) return false;
  // A stored null is assigned here like any other value, unlike in the two overloads below.
  dest = TRY(parse(*text));
  return true;
}

Result<bool> Get(db::Conn& tx, std::string_view key, std::string& dest) {
  auto text = TRY(readText(tx, key));
  if (!text) return false;
  const ordered_json v = TRY(parse(*text));
  if (v.is_null()) return true;
  if (!v.is_string()) return Fail(wrongType(v, "a text"));
  dest = v.get<std::string>();
  return true;
}

Result<bool> Get(db::Conn& tx, std::string_view key, std::int64_t& dest) {
  auto text = TRY(readText(tx, key));
  if (!text) return false;
  const ordered_json v = TRY(parse(*text));
  if (v.is_null()) return true;
  // The parser holds non-negative integers as unsigned: 80 takes this branch, -80 the one below.
  // The range check refuses 9223372036854775808, one above the largest int64, which the cast would
  // turn negative.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Fail(Error("json: the stored number does not fit a 64-bit integer"));
    dest = static_cast<std::int64_t>(u);
    return true;
  }
  // 80.5 is refused, not cut to 80.
  if (!v.is_number_integer()) return Fail(wrongType(v, "an integer"));
  dest = v.get<std::int64_t>();
  return true;
}

}  // namespace tavro::settings
