// Errors are values.
//
// A `Result<T>` is either a value or an `Error`. An `Error` is an immutable
// chain: each link has its full text, and may carry an identity (a
// well-known failure compared with `Is`) and an application error (what a
// user sees; `apperr::Find` digs it out at any depth). Wrapping prepends a
// short lower-case context: Wrap(err, "apply restore") reads
// "apply restore: <inner text>".
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro {

namespace apperr {
struct Error;
}

// A well-known failure. Declare one per failure, at namespace scope:
//   inline constexpr Sentinel ErrQuitRequested{"quit requested"};
// Errors made from it are recognised by identity, through any wrapping.
struct Sentinel {
  const char* text;
};

class Error {
 public:
  // A plain error with the given text.
  explicit Error(std::string text);
  // An error that is this well-known failure.
  Error(const Sentinel& sentinel);  // NOLINT: implicit on purpose
  // The error's text: its own and that of everything it wraps.
  const std::string& Text() const;
  // True when this error or anything it wraps is `sentinel`.
  bool Is(const Sentinel& sentinel) const;
  // The innermost-first search for an application error; nullptr when none.
  const apperr::Error* App() const;

  // Builds an error with explicit text that wraps `causes` (so Is and App
  // see through it), for texts that are not simply "context: inner".
  static Error WithCauses(std::string text, std::vector<Error> causes);
  // The application error `app`, as an Error (used by apperr).
  static Error FromApp(std::shared_ptr<const apperr::Error> app, std::string text);

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// "context: inner".
Error Wrap(const Error& inner, std::string_view context);

// A value or the Error that kept it from being made. A result must be looked
// at: dropping one unread is a compile error, so a failure cannot pass
// unseen. Everything else is std::expected's.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  // What std::expected's own monadic calls (transform, and_then) return.
  Result(std::expected<T, Error> other)  // NOLINT: implicit on purpose
      : std::expected<T, Error>(std::move(other)) {}
};

// The one way to return a failure: `return Fail("bad thing");`,
// `return Fail(ErrThingNotFound());`, `return Fail(std::move(r).error());`.
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error err) { return std::unexpected(std::move(err)); }

}  // namespace tavro

// TRY(expr): evaluates a Result; on failure returns the error from the
// enclosing function, otherwise yields the value (nothing for Result<void>).
#define TRY(expr)                                                             \
  __extension__({                                                             \
    auto&& tavro_try_r_ = (expr);                                             \
    if (!tavro_try_r_) return ::tavro::Fail(std::move(tavro_try_r_).error()); \
    std::move(tavro_try_r_).value();                                          \
  })

// TRY_WRAP(expr, context): as TRY, but the failure is wrapped with `context`.
#define TRY_WRAP(expr, context)                                                                         \
  __extension__({                                                                                       \
    auto&& tavro_try_r_ = (expr);                                                                       \
    if (!tavro_try_r_) return ::tavro::Fail(::tavro::Wrap(std::move(tavro_try_r_).error(), (context))); \
    std::move(tavro_try_r_).value();                                                                    \
  })
