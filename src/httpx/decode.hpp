// The strict decoder for request bodies. Every handler reads its JSON
// request through it, so one set of rules holds across the API (headers that
// only declare the records include fields.hpp):
//
//   struct LoginRequest {
//     std::string user_id;
//     std::string pin;
//     std::optional<std::string> note;
//     std::vector<Line> lines;      // Line declares its own fields
//     TAVRO_JSON_FIELDS(user_id, pin, note, lines);
//   };
//
//   LoginRequest req = TRY(httpx::DecodeJSON<LoginRequest>(r));
//
// The JSON key of each field is its member name; where it cannot be, the
// entry names it: TAVRO_JSON_FIELDS((default, is_default)) (fields.hpp).
//
// Rules (any failure is `bad_json`, never more detail):
// - Exactly one JSON value is read; bytes after it are not looked at.
// - A record needs an object; a key it does not declare is refused; keys
//   match exactly, letter case included.
// - Integers are exact: a fraction (1.5, 1.0), an exponent (1e3) or a value
//   outside the member's type is refused, never rounded.
// - Strings must be strings and flags booleans.
// - null leaves a member as it was (as if the key were absent), except that
//   it empties a std::optional and sets a JSON member to null.
// - Supported members: std::string, bool, integers, nested records,
//   std::vector and std::optional of those, and nlohmann::ordered_json (or
//   nlohmann::json) for free-form values. A free-form member left untouched
//   keeps its initial value, so start it as value_t::discarded to tell an
//   absent key from null.
// - Ill-formed UTF-8 is refused, and so is an object with the same key
//   twice (at any depth, free-form members included).
// - Objects and arrays nest at most kMaxJSONDepth deep, so nothing later
//   walks a value deep enough to exhaust the stack.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "httpx/field_kinds.hpp"
#include "httpx/fields.hpp"
#include "httpx/http.hpp"
#include "httpx/json.hpp"

namespace tavro::httpx {

inline constexpr std::size_t kMaxJSONBody = 1 << 20;
inline constexpr int kMaxJSONDepth = 512;

// Decodes `body` into a T by the rules above.
template <class T>
Result<T> DecodeBytes(std::string_view body);

// Decodes the request body; a body past 1 MiB is cut there first, so it
// decodes only when its first value ends within the limit.
template <class T>
Result<T> DecodeJSON(const Request& r) {
  return DecodeBytes<T>(std::string_view(r.body).substr(0, kMaxJSONBody));
}

// ---------------------------------------------------------------------------
// Implementation.

namespace decode_detail {

using Value = nlohmann::ordered_json;

// The first JSON value of `body`, or false on any syntax failure or when it
// nests too deep.
bool Parse(std::string_view body, Value& out);

using field_kinds::IsOptional, field_kinds::IsVector;

template <class>
inline constexpr bool kUnsupported = false;

template <std::integral T>
bool DecodeInteger(const Value& v, T& out) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (!std::in_range<T>(u)) return false;
    out = static_cast<T>(u);
    return true;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (!std::in_range<T>(i)) return false;
    out = static_cast<T>(i);
    return true;
  }
  return false;
}

template <class T>
bool DecodeValue(Value& v, T& out);

template <JSONRecord T>
bool DecodeRecord(Value& v, T& out) {
  if (!v.is_object()) return false;
  const auto fields = out.TavroJSONFields();
  for (auto& [key, item] : v.get_ref<Value::object_t&>()) {
    bool matched = false, ok = false;
    std::apply(
        [&](const auto&... f) {
          ((!matched && key == f.key ? (matched = true, ok = DecodeValue(item, out.*(f.member))) : false) ||
           ...);
        },
        fields);
    if (!ok) return false;  // an unknown key, or a bad value
  }
  return true;
}

template <class T>
bool DecodeValue(Value& v, T& out) {
  if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return DecodeValue(v, *out);
  } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    out = std::move(v);
    return true;
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    out = nlohmann::json(v);
    return true;
  } else {
    if (v.is_null()) return true;
    if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return false;
      out = std::move(v.get_ref<std::string&>());
      return true;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) return false;
      out = v.get<bool>();
      return true;
    } else if constexpr (std::is_integral_v<T>) {
      return DecodeInteger(v, out);
    } else if constexpr (IsVector<T>::value) {
      if (!v.is_array()) return false;
      auto& items = v.get_ref<Value::array_t&>();
      out.clear();
      out.reserve(items.size());
      for (Value& item : items)
        if (!DecodeValue(item, out.emplace_back())) return false;
      return true;
    } else if constexpr (JSONRecord<T>) {
      return DecodeRecord(v, out);
    } else {
      static_assert(kUnsupported<T>, "this member type cannot be decoded from JSON");
    }
  }
}

}  // namespace decode_detail

template <class T>
Result<T> DecodeBytes(std::string_view body) {
  decode_detail::Value doc;
  T out{};
  bool ok = decode_detail::Parse(body, doc);
  if constexpr (JSONRecord<T>) ok = ok && doc.is_object();
  if (!ok || !decode_detail::DecodeValue(doc, out)) return Fail(tavro::Error(ErrBadJSON()));
  return out;
}

}  // namespace tavro::httpx
