// Values bound to the `?` placeholders of a statement. Query text is never
// built from input: every outside value travels as an Arg.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tavro::db {

// Bytes bound as a BLOB rather than as TEXT.
struct Blob {
  std::string_view bytes;
};

// One bound value: NULL, a 64-bit integer, a double, text or a blob. Text and
// blobs are referenced, not copied; they must outlive the call they are
// passed to, which a temporary in the call's argument list does.
class Arg {
 public:
  using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string_view, Blob>;

  // Implicit on purpose: a call lists its values as they are.
  // NOLINTBEGIN(google-explicit-constructor)
  Arg(std::nullptr_t) : v_(nullptr) {}
  Arg(bool b) : v_(std::int64_t{b ? 1 : 0}) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Arg(I i) : v_(static_cast<std::int64_t>(i)) {}
  Arg(double d) : v_(d) {}
  Arg(const char* s) : v_(std::string_view(s)) {}
  Arg(std::string_view s) : v_(s) {}
  Arg(const std::string& s) : v_(std::string_view(s)) {}
  Arg(Blob b) : v_(b) {}
  // An empty optional is NULL.
  template <class T>
  Arg(const std::optional<T>& o) : Arg(o ? Arg(*o) : Arg(nullptr)) {}
  // NOLINTEND(google-explicit-constructor)

  const Value& value() const { return v_; }

 private:
  Value v_;
};

// The argument for an optional text column: NULL for "", the text otherwise
// (a single blank is kept as a blank).
inline Arg NullString(std::string_view s) { return s.empty() ? Arg(nullptr) : Arg(s); }

// Texts bound as one argument: a JSON array, which a query opens with
// json_each ("WHERE id IN (SELECT value FROM json_each(?))"), so the query
// text, and its cached statement, stays the same however many there are.
std::string JsonTexts(std::span<const std::string> texts);
// Integers the same way.
std::string JsonInts(std::span<const std::int64_t> values);

}  // namespace tavro::db
