// The cash-up's application errors; the web screen shows their messages.
#pragma once

#include <cstdint>

#include "apperr/apperr.hpp"

namespace tavro::cashup {

const apperr::Error& ErrCashierOtherDay();    // 403 forbidden: a cashier closing another day
const apperr::Error& ErrCashierSeesToday();   // 403 forbidden: a cashier asking for another day
const apperr::Error& ErrOwnerReopens();       // 403 forbidden: reopening by a non-owner
const apperr::Error& ErrInvalidAmount();      // 400 invalid_amount
const apperr::Error& ErrInvalidMomoAmount();  // 400 invalid_amount: a MoMo count out of its bounds
const apperr::Error& ErrNoteTooLong();        // 400 note_too_long
const apperr::Error& ErrAlreadyClosed();      // 409 already_closed
const apperr::Error& ErrFloatLocked();        // 403 float_locked
const apperr::Error& ErrReasonRequired();     // 400 reason_required
const apperr::Error& ErrReasonTooLong();      // 400 reason_too_long
const apperr::Error& ErrNotClosed();          // 409 not_closed
const apperr::Error& ErrBadRange();           // 400 bad_range
const apperr::Error& ErrInvalidThreshold();   // 400 invalid_threshold

// 400 note_required "Explain the difference of GH₵ … before closing."
apperr::Error DifferenceNeedsNote(std::int64_t difference_pesewas);
// 400 note_required "Explain why the opening float changed from GH₵ …."
apperr::Error FloatNeedsNote(std::int64_t reference_pesewas);

}  // namespace tavro::cashup
