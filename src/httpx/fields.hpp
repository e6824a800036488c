// The field lists of records that decode.hpp reads from JSON, apart from the
// decoder itself: a header that declares request records includes this one,
// and only the .cpp files that decode them include decode.hpp (with the
// whole JSON library).
//
//   struct LoginRequest {
//     std::string user_id;
//     std::string pin;
//     TAVRO_JSON_FIELDS(user_id, pin);
//   };
#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>

#include "httpx/json_map.hpp"

namespace tavro::httpx {

// One JSON key of a record and the member it fills.
template <class T, class M>
struct FieldRef {
  std::string_view key;
  M T::*member;
};

template <class T, class M>
constexpr FieldRef<T, M> Field(std::string_view key, M T::*member) {
  return {key, member};
}

// Declares the decodable fields of the enclosing record, keyed by name.
#define TAVRO_JSON_FIELDS(...)                                                  \
  auto TavroJSONFields() const {                                                \
    using TavroJSONSelf = std::remove_cvref_t<decltype(*this)>;                 \
    return std::make_tuple(TAVRO_JSON_MAP(TAVRO_JSON_FIELD_ONE_, __VA_ARGS__)); \
  }
#define TAVRO_JSON_FIELD_ONE_(m) ::tavro::httpx::Field(#m, &TavroJSONSelf::m)

template <class T>
concept JSONRecord = requires(const T& t) {
  t.TavroJSONFields();
};

}  // namespace tavro::httpx
