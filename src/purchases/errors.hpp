// Purchasing's application errors. The web screen recognises them by code,
// so codes and messages do not change.
#pragma once

#include <cstdint>
#include <string_view>

#include "apperr/apperr.hpp"

namespace tavro::purchases {

const apperr::Error& ErrForbidden();            // 403 forbidden
const apperr::Error& ErrInvalidName();          // 400 invalid_name
const apperr::Error& ErrInvalidPhone();         // 400 invalid_phone
const apperr::Error& ErrDuplicateName();        // 409 duplicate_name
const apperr::Error& ErrSupplierNotFound();     // 404 supplier_not_found
const apperr::Error& ErrSupplierInactive();     // 409 supplier_inactive
const apperr::Error& ErrNoLines();              // 400 no_lines
const apperr::Error& ErrTooManyLines();         // 400 too_many_lines
const apperr::Error& ErrInvalidInvoice();       // 400 invalid_invoice
const apperr::Error& ErrNoteTooLong();          // 400 note_too_long
const apperr::Error& ErrInvalidPurchaseDate();  // 400 invalid_purchase_date
const apperr::Error& ErrInvalidCost();          // 400 invalid_cost
const apperr::Error& ErrUnitMismatch();         // 400 unit_mismatch
const apperr::Error& ErrTooPrecise();           // 400 too_precise
const apperr::Error& ErrExceedsTotal();         // 400 exceeds_total
const apperr::Error& ErrPurchaseNotFound();     // 404 purchase_not_found
const apperr::Error& ErrInvalidDate();          // 400 invalid_date
const apperr::Error& ErrInvalidMethod();        // 400 invalid_method
const apperr::Error& ErrInvalidAmount();        // 400 invalid_amount
const apperr::Error& ErrInvalidMomoRef();       // 400 invalid_momo_ref
const apperr::Error& ErrNothingOwed();          // 400 nothing_owed
const apperr::Error& ErrReasonTooLong();        // 400 reason_too_long
const apperr::Error& ErrPaymentNotFound();      // 404 supplier_payment_not_found
const apperr::Error& ErrVoidWindow();           // 403 void_window
const apperr::Error& ErrAlreadyVoided();        // 409 already_voided

// 409 has_balance "You still owe <name> GH₵ …."
apperr::Error HasBalance(std::string_view name, std::int64_t balance_pesewas);
// 400 exceeds_balance "That's more than you owe <name> (GH₵ …)."
apperr::Error ExceedsBalance(std::string_view name, std::int64_t balance_pesewas);
// 400 cost_too_high "That cost works out too high per <base unit>."
apperr::Error CostTooHigh(std::string_view base_unit);
// 400 cost_too_low: a line with a cost whose cost per base unit rounds to
// nothing, which would value the stock at nothing while the supplier is owed.
apperr::Error CostTooLow(std::int64_t line_no, std::string_view item_label, std::string_view base_unit);
// 409 duplicate_invoice "Invoice <no> from <supplier> is already recorded."
apperr::Error DuplicateInvoice(std::string_view invoice_no, std::string_view supplier_name);

}  // namespace tavro::purchases
