// The receipt printer: its configuration in the settings store, receipt
// text turned into ESC/POS bytes, and one print job at a time sent to a
// network printer (raw TCP, port 9100 unless given) or to a printer queue
// of this computer (kind "usb", whatever the queue's connection). Every
// failure reaches the caller as one of the errors below; a failed print
// changes nothing, so it may simply be tried again.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "apperr/apperr.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/pool.hpp"
#include "httpx/fields.hpp"

namespace tavro::printer {

// Stored as JSON under the settings key "printer", read over the defaults
// below, so a stored value that lacks a key keeps its default.
struct Config {
  std::string kind = "none";  // "none", "network" or "usb"
  std::string address;        // kind "network": the address as entered
  std::string queue;          // kind "usb": the printer queue's name
  bool auto_print = true;     // the web screen prints each sale's receipt unasked
  bool operator==(const Config&) const = default;
  TAVRO_JSON_FIELDS(kind, address, queue, auto_print);
};

// The reply: the declared fields, in their order.
nlohmann::ordered_json ToJSON(const Config& c);

// 400 invalid_kind, invalid_queue, invalid_address.
const apperr::Error& ErrInvalidKind();
const apperr::Error& ErrInvalidQueue();
const apperr::Error& ErrInvalidAddress();
// 409 printer_not_configured.
const apperr::Error& ErrNotConfigured();
// 503 printer_unreachable: no connection, out of time, or the printer is
// offline.
const apperr::Error& ErrUnreachable();
// 503 printer_failed, "Printing isn't available on this computer."
const apperr::Error& ErrUnavailable();
// 503 printer_failed, for every other failure.
const apperr::Error& ErrFailed();

// A wait that ran out of its time (or was given up by its caller).
inline constexpr Sentinel ErrDeadlineExceeded{"deadline exceeded"};

// The byte transports. Both may be called from a task of their own.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual Result<void> Network(std::stop_token stop, const std::string& address, std::string_view bytes) = 0;
  virtual Result<void> USB(std::stop_token stop, const std::string& queue, std::string_view bytes) = 0;
};

// The real transports: SendNetwork, and a raw job through the computer's
// print service.
class SystemSender final : public Sender {
 public:
  Result<void> Network(std::stop_token stop, const std::string& address, std::string_view bytes) override;
  Result<void> USB(std::stop_token stop, const std::string& queue, std::string_view bytes) override;
};

struct Options {
  // How long a print may wait for the printer to be free plus, for a queue,
  // for its job to be taken.
  std::chrono::milliseconds bound = std::chrono::seconds(10);
};

class Service {
 public:
  explicit Service(db::Pool& pool, const Clock& clock,
                   std::shared_ptr<Sender> sender = std::make_shared<SystemSender>(), Options options = {});

  // The stored configuration over the defaults; a settings failure as it is.
  Result<Config> GetConfig() const;

  // Validates, stores and returns the configuration, with its audit entry.
  // Address and queue are trimmed. Kind "none" clears both; "network"
  // keeps the address as entered (it must pass NormalizeAddress) and clears
  // the queue; "usb" needs a queue and clears the address; any other kind,
  // letter case included, is ErrInvalidKind.
  Result<Config> SetConfig(std::string_view user_id, std::string_view kind, std::string_view address,
                           std::string_view queue, bool auto_print);

  // Prints one receipt text. One job reaches the printer at a time in the
  // whole server: a print waits for the one before it, within the bound.
  // A queue job that outlasts the bound answers ErrUnreachable while it
  // goes on in the print service, and the next print still waits for it.
  Result<void> Print(std::stop_token stop, std::string_view text);

  // The test page: the shop's name, "Tavro test print", the local time and
  // a line with the currency sign and a dash.
  Result<void> Test(std::stop_token stop = {});

 private:
  struct Gate;
  Result<void> send(std::stop_token stop, const Config& cfg, std::string bytes);

  db::Pool& pool_;
  const Clock& clock_;
  std::shared_ptr<Sender> sender_;
  Options options_;
  std::shared_ptr<Gate> gate_;
};

// The ESC/POS bytes of a receipt text: initialise, each line of the
// transliterated text followed by a line feed (trailing line feeds dropped
// first; an empty text still gives one), four line feeds, feed and cut.
std::string Encode(std::string_view text);

// The text reduced to printable ASCII and line feeds: the currency sign,
// dashes, curly quotes, the ellipsis, the multiplication sign and the
// middle dot become their ASCII look-alikes ("GH₵" becomes "GHS"), and
// every other code point, and every byte that is not UTF-8, becomes "?".
std::string Transliterate(std::string_view text);

// Sends bytes to a network printer: dial within 3 seconds, write within 5,
// closed at once when `stop` is requested; nothing is read back. An
// address NormalizeAddress refuses is ErrInvalidAddress; every other
// failure is ErrUnreachable.
Result<void> SendNetwork(std::stop_token stop, std::string_view address, std::string_view bytes);

// A dialable "host:port" ("[host]:port" for IPv6) of an address as entered:
// trimmed; a bare host or IP address gets port 9100; the port must be 1 to
// 65535. Anything else is ErrInvalidAddress.
Result<std::string> NormalizeAddress(std::string_view address);

// Maps a send's failure to what the user sees; logs "print failed" for
// failures that are not already one of the errors above.
Result<void> Classify(Result<void> sent);

}  // namespace tavro::printer
