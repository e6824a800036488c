#include "printer/printer.hpp"

namespace tavro::printer {

const apperr::Error& ErrInvalidKind() {
  static const apperr::Error e =
      apperr::Invalid("invalid_kind", "Printer type must be none, network or usb.");
  return e;
}
const apperr::Error& ErrInvalidQueue() {
  static const apperr::Error e = apperr::Invalid("invalid_queue", "Choose which printer to use.");
  return e;
}
const apperr::Error& ErrInvalidAddress() {
  static const apperr::Error e = apperr::Invalid(
      "invalid_address",
      "Enter the printer's address as a host or IP, optionally with a port (for example 192.168.1.50 or "
      "192.168.1.50:9100).");
  return e;
}
const apperr::Error& ErrNotConfigured() {
  static const apperr::Error e = apperr::Conflict("printer_not_configured", "No receipt printer is set up.");
  return e;
}
const apperr::Error& ErrUnreachable() {
  static const apperr::Error e =
      apperr::Unavailable("printer_unreachable", "The printer didn't respond. Check it is on and connected.");
  return e;
}
const apperr::Error& ErrUnavailable() {
  static const apperr::Error e =
      apperr::Unavailable("printer_failed", "Printing isn't available on this computer.");
  return e;
}
const apperr::Error& ErrFailed() {
  static const apperr::Error e = apperr::Unavailable(
      "printer_failed", "The receipt couldn't be printed. Check the printer and its setup.");
  return e;
}

}  // namespace tavro::printer
