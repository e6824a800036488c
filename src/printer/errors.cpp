/*
 * Defines the printer errors that the rest of the module returns, each with its class, a short
 * code and the sentence for the user.
 */
#include "printer/printer.hpp"

namespace tavro::printer {

// ErrUnavailable and ErrFailed share both class and code, so only their text tells them apart.
// SendNetwork builds on the text of ErrUnreachable, adding the cause in parentheses after it.
TAVRO_FIXED_ERROR(ErrInvalidKind, apperr::Invalid, "invalid_kind",
                  "Printer type must be none, network or usb.")
TAVRO_FIXED_ERROR(ErrInvalidQueue, apperr::Invalid, "invalid_queue", "Choose which printer to use.")
TAVRO_FIXED_ERROR(
    ErrInvalidAddress, apperr::Invalid, "invalid_address",
    "Enter the printer's address as a host or IP, optionally with a port (for example 192.168.1.50 or "
    "192.168.1.50:9100).")
TAVRO_FIXED_ERROR(ErrNotConfigured, apperr::Conflict, "printer_not_configured",
                  "No receipt printer is set up.")
TAVRO_FIXED_ERROR(ErrUnreachable, apperr::Unavailable, "printer_unreachable",
                  "The printer didn't respond. Check it is on and connected.")
TAVRO_FIXED_ERROR(ErrUnavailable, apperr::Unavailable, "printer_failed",
                  "Printing isn't available on this computer.")
TAVRO_FIXED_ERROR(ErrFailed, apperr::Unavailable, "printer_failed",
                  "The receipt couldn't be printed. Check the printer and its setup.")

}  // namespace tavro::printer
