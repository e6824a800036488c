/*
 * Builds the errors that purchasing reports, each from a kind that sets the HTTP status, a code
 * for the web screen and a sentence for the user. Errors whose text is the same every time are
 * defined through a macro. Those that name a supplier, an item, a unit or an amount are plain
 * functions, which make a new error from their arguments at each call. Nothing here checks a
 * condition: the caller decides that an error applies and passes the values to show.
 */
#include "purchases/errors.hpp"

#include <string>

#include "money/money.hpp"
#include "purchases/purchases.hpp"

namespace tavro::purchases {

// The arguments are the function's name, the kind, the code and the message. Each name must match
// a declaration in the header. The code is written out because it can't be derived from the name:
// ErrPaymentNotFound has "supplier_payment_not_found". Limits are put into the messages from their
// constants, so a changed limit changes its message too.
TAVRO_FIXED_ERROR(ErrForbidden, apperr::Forbidden, "forbidden",
                  "Only a manager or the owner can manage suppliers and purchases.")
TAVRO_FIXED_ERROR(ErrInvalidName, apperr::Invalid, "invalid_name",
                  "Supplier name must be 1 to " + std::to_string(kNameMax) + " characters.")
TAVRO_FIXED_ERROR(ErrInvalidPhone, apperr::Invalid, "invalid_phone",
                  "Phone must be at most " + std::to_string(kPhoneMax) +
                      " characters of digits, spaces and +.")
TAVRO_FIXED_ERROR(ErrDuplicateName, apperr::Conflict, "duplicate_name",
                  "Another active supplier already has that name.")
TAVRO_FIXED_ERROR(ErrSupplierNotFound, apperr::NotFound, "supplier_not_found", "That supplier doesn't exist.")
TAVRO_FIXED_ERROR(ErrSupplierInactive, apperr::Conflict, "supplier_inactive",
                  "This supplier is no longer active.")
TAVRO_FIXED_ERROR(ErrNoLines, apperr::Invalid, "no_lines", "Add at least one item.")
TAVRO_FIXED_ERROR(ErrTooManyLines, apperr::Invalid, "too_many_lines",
                  "A purchase can have at most " + std::to_string(kLinesMax) + " lines.")
TAVRO_FIXED_ERROR(ErrInvalidInvoice, apperr::Invalid, "invalid_invoice",
                  "The invoice number can be at most " + std::to_string(kInvoiceMax) + " characters.")
TAVRO_FIXED_ERROR(ErrNoteTooLong, apperr::Invalid, "note_too_long",
                  "The note can be at most " + std::to_string(kNoteMax) + " characters.")
TAVRO_FIXED_ERROR(ErrInvalidPurchaseDate, apperr::Invalid, "invalid_purchase_date",
                  "Enter the purchase date as YYYY-MM-DD, not in the future and not before 2000.")
TAVRO_FIXED_ERROR(ErrInvalidCost, apperr::Invalid, "invalid_cost",
                  "Cost must be between GH₵ 0.00 and " + money::Format(kCostMax) + ".")
TAVRO_FIXED_ERROR(ErrUnitMismatch, apperr::Invalid, "unit_mismatch", "That unit doesn't belong to this item.")
TAVRO_FIXED_ERROR(ErrTooPrecise, apperr::Invalid, "too_precise", "That quantity can't be split that finely.")
TAVRO_FIXED_ERROR(ErrExceedsTotal, apperr::Invalid, "exceeds_total",
                  "The amount paid now can't be more than the purchase total.")
TAVRO_FIXED_ERROR(ErrPurchaseNotFound, apperr::NotFound, "purchase_not_found", "That purchase doesn't exist.")
TAVRO_FIXED_ERROR(ErrInvalidDate, apperr::Invalid, "invalid_date", "Dates must be YYYY-MM-DD.")
TAVRO_FIXED_ERROR(ErrInvalidMethod, apperr::Invalid, "invalid_method", "Payment must be cash, MoMo or bank.")
TAVRO_FIXED_ERROR(ErrInvalidAmount, apperr::Invalid, "invalid_amount", "The amount must be more than zero.")
TAVRO_FIXED_ERROR(ErrInvalidMomoRef, apperr::Invalid, "invalid_momo_ref",
                  "A MoMo reference goes only on a MoMo payment and is at most " +
                      std::to_string(kMomoRefMax) + " characters.")
TAVRO_FIXED_ERROR(ErrNothingOwed, apperr::Invalid, "nothing_owed", "You don't owe this supplier anything.")
TAVRO_FIXED_ERROR(ErrReasonTooLong, apperr::Invalid, "reason_too_long",
                  "The reason can be at most " + std::to_string(kReasonMax) + " characters.")
TAVRO_FIXED_ERROR(ErrPaymentNotFound, apperr::NotFound, "supplier_payment_not_found",
                  "That payment doesn't exist.")
TAVRO_FIXED_ERROR(ErrVoidWindow, apperr::Forbidden, "void_window", "Managers can only void today's payments.")
TAVRO_FIXED_ERROR(ErrAlreadyVoided, apperr::Conflict, "already_voided", "This payment was already voided.")

apperr::Error HasBalance(std::string_view name, std::int64_t balance_pesewas) {
  // A conflict, because it is the supplier's state that stands in the way and not the input. The
  // formatted amount brings its own currency sign, so none is added here.
  return apperr::Conflict("has_balance",
                          "You still owe " + std::string(name) + " " + money::Format(balance_pesewas) + ".");
}

// Invalid and not a conflict, unlike has_balance: here the amount entered is at fault, and a
// smaller one can succeed. The balance is shown so that the user knows the limit.
apperr::Error ExceedsBalance(std::string_view name, std::int64_t balance_pesewas) {
  return apperr::Invalid("exceeds_balance", "That's more than you owe " + std::string(name) + " (" +
                                                money::Format(balance_pesewas) + ").");
}

// The unit follows "per", so it should be a singular name: "piece" gives "too high per piece."
apperr::Error CostTooHigh(std::string_view base_unit) {
  return apperr::Invalid("cost_too_high", "That cost works out too high per " + std::string(base_unit) + ".");
}

apperr::Error CostTooLow(std::int64_t line_no, std::string_view item_label, std::string_view base_unit) {
  return apperr::Invalid("cost_too_low", "Line " + std::to_string(line_no) + " (" + std::string(item_label) +
                                             "): that cost works out to less than 1 pesewa per " +
                                             std::string(base_unit) + ".");
}

// Names the supplier as well as the invoice, so the user can see which recorded purchase is meant.
// Both are shown exactly as passed.
apperr::Error DuplicateInvoice(std::string_view invoice_no, std::string_view supplier_name) {
  return apperr::Conflict("duplicate_invoice", "Invoice " + std::string(invoice_no) + " from " +
                                                   std::string(supplier_name) + " is already recorded.");
}

}  // namespace tavro::purchases
