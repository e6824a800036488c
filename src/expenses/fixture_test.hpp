// Test fixture: a migrated database, a frozen clock, the expenses service
// and three staff members, with the day's cash-up closed straight in its
// table (closing a day is not what these tests test).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "apperr/testing.hpp"
#include "base/clock.hpp"
#include "cashup/date.hpp"
#include "db/time.hpp"
#include "expenses/expenses.hpp"
#include "id/id.hpp"
#include "idem/idem.hpp"
#include "testkit/shop_db.hpp"

namespace tavro::expenses::testing {

using testkit::T0;

class ExpensesDB : public testkit::ShopDB {
 public:
  ExpensesDB() : svc_{pool(), clock()} {
    owner = UserRow("Ama", users::Role::Owner);
    manager = UserRow("Esi", users::Role::Manager);
    cashier = UserRow("Kofi", users::Role::Cashier);
  }

  const Service& svc() const { return svc_; }

  // A fresh valid request key.
  std::string Key() { return "key-" + std::to_string(++keys_) + "-abcdefgh"; }

  // An expense of `amount` on the date ("" for today), recorded by `by`.
  Result<Created<Expense>> Record(const users::User& by, std::int64_t amount, std::string date = "",
                                  std::string method = "cash") {
    NewExpense in{
        .category_id = "expcat-1", .method = method, .expense_date = date, .amount_pesewas = amount};
    return svc_.CreateExpense(Key(), idem::Hash("test", {std::to_string(++keys_)}), by, in);
  }
  Result<Created<Drawing>> Draw(std::int64_t amount, std::string date = "") {
    NewDrawing in{.method = "cash", .drawing_date = date, .amount_pesewas = amount};
    return svc_.CreateDrawing(Key(), idem::Hash("test", {std::to_string(++keys_)}), owner, in);
  }

  users::User owner, manager, cashier;

 private:
  Service svc_;
  int keys_ = 0;
};

using apperr::testing::CodeOf;
using apperr::testing::MessageOf;

}  // namespace tavro::expenses::testing
