// For this package's tests: a migrated database in a temporary folder, a
// clock that moves only when told, and the staff service on both.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "apperr/testing.hpp"
#include "base/clock.hpp"
#include "db/testing.hpp"
#include "users/errors.hpp"
#include "users/service.hpp"

namespace tavro::users::testing {

using apperr::testing::CodeOf;
using apperr::testing::MessageOf;

inline const Instant kStart = Instant(std::chrono::seconds(1'767'225'600)) + std::chrono::microseconds(250);

class Staff {
 public:
  db::Pool& pool() { return db_.pool(); }

  User Add(std::string_view name, std::string_view role, std::string_view pin = "1234",
           std::string_view actor = "") {
    auto u = svc.CreateUser(actor, name, role, pin);
    if (!u) ADD_FAILURE() << "create " << name << ": " << u.error().Text();
    return u.value_or(User{});
  }

  // The first column of the first row, as text; none without a row.
  std::optional<std::string> Text(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto row =
        pool().Read([&](db::Conn& c) { return c.QueryRow(sql, std::span(args.begin(), args.size())); });
    if (!row) {
      ADD_FAILURE() << sql << ": " << row.error().Text();
      return std::nullopt;
    }
    if (!*row || (*row)->IsNull(0)) return std::nullopt;
    return (*row)->Text(0);
  }
  std::int64_t Count(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto row =
        pool().Read([&](db::Conn& c) { return c.QueryRow(sql, std::span(args.begin(), args.size())); });
    return row && *row ? (**row).Int(0) : -1;
  }

  FakeClock clock{kStart};

 private:
  db::TempDB db_;

 public:
  Service svc{db_.pool(), clock};
};

}  // namespace tavro::users::testing
