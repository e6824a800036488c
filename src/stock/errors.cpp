/*
 * Defines the stock ledger's errors. The fixed ones each tie an apperr kind to a code and a
 * message; InsufficientStock is built per call because its message names the stock that is left.
 */
#include "stock/errors.hpp"

#include <string>

namespace tavro::stock {

// The kind carries the HTTP status listed in the header: NotFound is 404, Conflict 409 and Invalid
// 400.
TAVRO_FIXED_ERROR(ErrVariantNotFound, apperr::NotFound, "variant_not_found", "That item doesn't exist.")
TAVRO_FIXED_ERROR(ErrInactive, apperr::Conflict, "inactive", "This item is no longer active.")
TAVRO_FIXED_ERROR(ErrInvalidType, apperr::Invalid, "invalid_type", "Unknown stock movement type.")
TAVRO_FIXED_ERROR(ErrInvalidQuantity, apperr::Invalid, "invalid_quantity", "Enter a valid quantity.")
TAVRO_FIXED_ERROR(ErrInvalidCost, apperr::Invalid, "invalid_cost",
                  "Cost must be between 0 and 10,000,000.00.")
TAVRO_FIXED_ERROR(ErrOpeningExists, apperr::Conflict, "opening_exists",
                  "This item already has stock history. Use an adjustment.")
TAVRO_FIXED_ERROR(ErrReasonRequired, apperr::Invalid, "reason_required", "Give a reason for this change.")
TAVRO_FIXED_ERROR(ErrReasonTooLong, apperr::Invalid, "reason_too_long",
                  "Reason must be at most 200 characters.")
TAVRO_FIXED_ERROR(ErrInvalidKind, apperr::Invalid, "invalid_kind",
                  "Adjustment must be add, remove, damage or count.")
TAVRO_FIXED_ERROR(ErrNoChange, apperr::Invalid, "no_change",
                  "The count matches what's on hand. Nothing to change.")
TAVRO_FIXED_ERROR(ErrMovementNotFound, apperr::NotFound, "movement_not_found",
                  "That stock movement doesn't exist.")
TAVRO_FIXED_ERROR(ErrInvalidLimit, apperr::Invalid, "invalid_limit", "Limit must be a whole number.")

apperr::Error InsufficientStock(std::string_view left) {
  // The caller's text goes in unchanged, so it must already hold number and unit: "2 pieces" gives
  // "Only 2 pieces left." The code is the shared constant, which callers compare against.
  return apperr::Conflict(std::string(kInsufficientStock),
                          "Not enough stock. Only " + std::string(left) + " left.");
}

}  // namespace tavro::stock
