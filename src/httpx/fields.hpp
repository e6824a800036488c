// The field lists of records read from JSON (decode.hpp) and written as
// replies (encode.hpp), apart from both: a header that declares records
// includes this one, and only the .cpp files that decode or encode them
// include decode.hpp or encode.hpp (with the whole JSON library).
//
//   struct LoginRequest {
//     std::string user_id;
//     std::string pin;
//     TAVRO_JSON_FIELDS(user_id, pin);
//   };
//
// Each name is a member and its JSON key. Where the key is not the member's
// name, or a reply leaves the key out when the member is empty, an entry is
// written in parentheses, (key, member) or (key, member, option):
//
//   struct CashUpSummary {
//     std::optional<std::int64_t> expected_cash;
//     bool reactivated = false;
//     TAVRO_JSON_FIELDS((expected_cash_pesewas, expected_cash),
//                       (reactivated, reactivated, httpx::kOmitEmpty));
//   };
//
// The list's order is the order of the keys in a reply.
#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>

#include "httpx/json_map.hpp"

namespace tavro::httpx {

// How a reply writes a member without a value (an empty std::optional, a
// false flag): as null (an optional; a flag is written as false), or not at
// all (kOmitEmpty). Decoding does not look at it.
enum class IfEmpty : unsigned char { kWrite, kOmit };
inline constexpr IfEmpty kOmitEmpty = IfEmpty::kOmit;

// One JSON key of a record and the member it fills.
template <class T, class M>
struct FieldRef {
  std::string_view key;
  M T::*member;
  IfEmpty if_empty = IfEmpty::kWrite;
};

template <class T, class M>
constexpr FieldRef<T, M> Field(std::string_view key, M T::*member, IfEmpty if_empty = IfEmpty::kWrite) {
  return {key, member, if_empty};
}

// Declares the JSON fields of the enclosing record, in the order of their
// keys (see above for the entries).
#define TAVRO_JSON_FIELDS(...)                                                  \
  auto TavroJSONFields() const {                                                \
    using TavroJSONSelf = std::remove_cvref_t<decltype(*this)>;                 \
    return std::make_tuple(TAVRO_JSON_MAP(TAVRO_JSON_FIELD_ONE_, __VA_ARGS__)); \
  }

// An entry is `member` or `(key, member[, option])`: the first token of a
// parenthesised entry is told apart by whether it opens a parenthesis.
#define TAVRO_JSON_FIELD_ONE_(m) TAVRO_JSON_FIELD_CAT_(TAVRO_JSON_FIELD_FORM_, TAVRO_JSON_IS_PAREN_(m))(m)
#define TAVRO_JSON_FIELD_FORM_0(m) ::tavro::httpx::Field(#m, &TavroJSONSelf::m)
#define TAVRO_JSON_FIELD_FORM_1(m) TAVRO_JSON_FIELD_NAMED_ m
#define TAVRO_JSON_FIELD_NAMED_(key, ...) ::tavro::httpx::Field(#key, &TavroJSONSelf::__VA_ARGS__)
#define TAVRO_JSON_IS_PAREN_(x) TAVRO_JSON_SECOND_(TAVRO_JSON_PAREN_PROBE_ x, 0, ~)
#define TAVRO_JSON_PAREN_PROBE_(...) ~, 1
#define TAVRO_JSON_SECOND_(...) TAVRO_JSON_SECOND_ARG_(__VA_ARGS__)
#define TAVRO_JSON_SECOND_ARG_(a, b, ...) b
#define TAVRO_JSON_FIELD_CAT_(a, b) TAVRO_JSON_FIELD_CAT_I_(a, b)
#define TAVRO_JSON_FIELD_CAT_I_(a, b) a##b

template <class T>
concept JSONRecord = requires(const T& t) {
  t.TavroJSONFields();
};

}  // namespace tavro::httpx
