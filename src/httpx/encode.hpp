// Replies from records: the fields a record declares with TAVRO_JSON_FIELDS
// (fields.hpp), written as one JSON object in the order of the list. A
// package's face declares the reply of each record it answers with,
//
//   nlohmann::ordered_json ToJSON(const Supplier& s);
//
// and one of its .cpp files defines them from the declared fields:
//
//   TAVRO_JSON_REPLY(Supplier)
//
// How members are written:
// - std::string, bool and integers as they are; nlohmann JSON values as
//   they are.
// - An Instant as FormatJSONInstant writes it.
// - A nested record as its object; a std::vector as an array (an empty one
//   included).
// - An empty std::optional as null, or not at all under kOmitEmpty; a
//   false flag under kOmitEmpty is left out too.
// - Any other type by its own ToJSON(value), found next to the type.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/instant.hpp"
#include "httpx/field_kinds.hpp"
#include "httpx/fields.hpp"

namespace tavro::httpx {

// A record as its reply object.
template <JSONRecord T>
nlohmann::ordered_json EncodeRecord(const T& record);

// One value by the rules above, for a reply put together by hand (an empty
// std::optional is null).
template <class T>
nlohmann::ordered_json EncodeValue(const T& v);

namespace encode_detail {

using field_kinds::IsOptional, field_kinds::IsVector;

template <class T>
concept HasOwnJSON = requires(const T& v) {
  ToJSON(v);
};

template <class>
inline constexpr bool kUnsupported = false;

}  // namespace encode_detail

template <class T>
nlohmann::ordered_json EncodeValue(const T& v) {
  using encode_detail::IsOptional, encode_detail::IsVector;
  if constexpr (IsOptional<T>::value) {
    return v ? EncodeValue(*v) : nlohmann::ordered_json();
  } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    return v;
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return nlohmann::ordered_json(v);
  } else if constexpr (std::is_same_v<T, Instant>) {
    return FormatJSONInstant(v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_integral_v<T>) {
    return v;
  } else if constexpr (IsVector<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : v) out.push_back(EncodeValue(item));
    return out;
  } else if constexpr (JSONRecord<T>) {
    return EncodeRecord(v);
  } else if constexpr (encode_detail::HasOwnJSON<T>) {
    return nlohmann::ordered_json(ToJSON(v));
  } else {
    static_assert(encode_detail::kUnsupported<T>, "this member type cannot be written as JSON");
  }
}

namespace encode_detail {

template <class M>
bool IsEmpty(const M& v) {
  if constexpr (IsOptional<M>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<M, bool>) {
    return !v;
  } else {
    return false;  // kOmitEmpty means nothing for other members
  }
}

}  // namespace encode_detail

template <JSONRecord T>
nlohmann::ordered_json EncodeRecord(const T& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& v = record.*(f.member);
              if (f.if_empty == IfEmpty::kOmit && encode_detail::IsEmpty(v)) return;
              out[std::string(f.key)] = EncodeValue(v);
            }(),
            ...);
      },
      record.TavroJSONFields());
  return out;
}

}  // namespace tavro::httpx

// Defines `nlohmann::ordered_json ToJSON(const T&)` in the enclosing
// namespace from T's declared fields.
#define TAVRO_JSON_REPLY(T) \
  nlohmann::ordered_json ToJSON(const T& v) { return ::tavro::httpx::EncodeRecord(v); }
