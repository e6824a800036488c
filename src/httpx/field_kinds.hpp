// The kinds of member that decode.hpp and encode.hpp treat apart: an
// optional (a key that may be absent or null) and a vector (an array).
#pragma once

#include <optional>
#include <type_traits>
#include <vector>

namespace tavro::httpx::field_kinds {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

}  // namespace tavro::httpx::field_kinds
