// Expected money: what should be in hand for one business day, per method of
// money in hand (cash, MoMo, bank), as a breakdown of signed terms read from
// the tables of sales, customer accounts, purchasing and expenses. Money
// coming in is positive, money going out negative. Credit is not money in
// hand and never shows here.
//
// How money moves in time: a sale's payments count on the sale's day even
// after a void, whose refunds take the money out on the void's day; a
// collection counts on its day and comes out again on its void's day;
// supplier payments, expenses and drawings go out on their own day and come
// back on the day of their void; pay-backs go out on their day.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "db/conn.hpp"
#include "httpx/fields.hpp"

namespace tavro::cashup {

// The methods of money in hand, in the order they are shown.
inline constexpr std::array<std::string_view, 3> kMethods = {"cash", "momo", "bank"};

struct Terms {
  std::int64_t opening_float = 0;  // cash only
  std::int64_t sale_receipts = 0;
  std::int64_t collections = 0;
  std::int64_t collection_voids = 0;   // negative
  std::int64_t refunds = 0;            // negative
  std::int64_t supplier_payments = 0;  // negative
  std::int64_t supplier_payment_voids = 0;
  std::int64_t expenses = 0;  // negative
  std::int64_t expense_voids = 0;
  std::int64_t drawings = 0;  // negative
  std::int64_t drawing_voids = 0;
  std::int64_t pay_backs = 0;  // negative

  // The sum of every term: the expected amount of the method; nullopt when
  // it does not fit in 64 bits.
  std::optional<std::int64_t> Expected() const;
  bool operator==(const Terms&) const = default;
  TAVRO_JSON_FIELDS(opening_float, sale_receipts, collections, collection_voids, refunds, supplier_payments,
                    supplier_payment_voids, expenses, expense_voids, drawings, drawing_voids, pay_backs);
};

// One Terms per method of kMethods.
struct ExpectedMoney {
  Terms cash, momo, bank;
  // The method's terms; nullptr for a method that is not money in hand.
  Terms* Of(std::string_view method);
  TAVRO_JSON_FIELDS(cash, momo, bank);
};

// Every term of `date` but the opening float (0 everywhere; the caller puts
// the day's float into the cash terms). Runs on the caller's connection: its
// transaction when closing, any connection when only showing. A failed read
// is "cash-up term: <cause>"; a term past the 64-bit range is
// amount_too_large.
Result<ExpectedMoney> ExpectedTx(db::Conn& c, std::string_view date);

// The replies: the declared fields, in their order.
nlohmann::ordered_json ToJSON(const Terms& t);
nlohmann::ordered_json ToJSON(const ExpectedMoney& e);

}  // namespace tavro::cashup
