// The steps the purchasing operations share (internal to purchases).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/conn.hpp"
#include "purchases/purchases.hpp"
#include "purchases/requests.hpp"
#include "users/user.hpp"

namespace tavro::purchases::detail {

// forbidden unless the actor is an owner or a manager.
Result<void> RequireManager(const users::User& actor);

// The supplier with its balance and derived fields; 404 supplier_not_found.
Result<Supplier> GetTx(db::Conn& tx, std::string_view id, Instant now);

// The name of a supplier that may take purchases and payments;
// supplier_not_found or supplier_inactive otherwise.
Result<std::string> ActiveSupplierTx(db::Conn& tx, std::string_view id);

// Switches an inactive supplier back on when its balance is no longer zero
// (a payment void left money owed), with its audit entry. True when it did.
Result<bool> ReactivateIfOwedTx(db::Conn& tx, std::string_view actor_id, std::string_view supplier_id,
                                Instant now);

// The payment with its reference and note trimmed, or the first rule it
// breaks: invalid_method, invalid_amount, invalid_momo_ref, note_too_long.
Result<NewSupplierPayment> ValidatePayment(const NewSupplierPayment& in);

// Inserts a validated payment dated by the business date of `at`; gives its
// id. `purchase_id` "" for a payment on its own.
Result<std::string> InsertPaymentTx(db::Conn& tx, std::string_view actor_id, std::string_view supplier_id,
                                    std::string_view purchase_id, const NewSupplierPayment& p, Instant at);

// 404 supplier_payment_not_found.
Result<SupplierPayment> GetPaymentTx(db::Conn& tx, std::string_view id);

// 404 purchase_not_found.
Result<Purchase> GetPurchaseTx(db::Conn& tx, std::string_view id);

// "Cash", "MoMo", "Bank".
std::string MethodLabel(std::string_view method);

}  // namespace tavro::purchases::detail
